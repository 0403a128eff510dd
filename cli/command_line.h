// SPDX-License-Identifier: GPL-2.0-or-later
// Command line: pre-parse, option parsing, banner, usage and exclusion rules.
#pragma once

// Pre-parse results.
inline constexpr int PREPARSE_OK = 0;
inline constexpr int PREPARSE_MALFORMED = 2;
inline constexpr int PREPARSE_NOOP = 256;

// Checks the argument count, rewrites the slash forms in place ("/d" -> "-d"),
// takes the report file name and recognises the "-bootenable" no-op form.
// Returns PREPARSE_OK, PREPARSE_MALFORMED or PREPARSE_NOOP.
int verify_cmd_line_options(int argc, char **argv);

// The two long options of the command line "runpak --help" and
// "runpak --version": prints the help text or "runpak VERSION" on standard
// output and returns 0. Returns -1 for every other command line, which is
// left to the pre-parse.
int long_option(int argc, char **argv);

// Prints the seven usage lines through the console gate.
void usage();

// --help: the usage text, then the options it leaves out and the exit
// statuses, through the console gate.
void help();

// Prints the banner directly to standard output (shown in every mode).
void print_banner();

// Parses the options into g_iFlag with getopt. Returns -1 to go on, or the
// exit status when parsing ends the program (-h, unknown option).
int parse_options(int argc, char **argv);

// Applies the exclusion rules to the option bits. Returns true when the
// combination is allowed; otherwise prints the usage text and returns false.
bool check_exclusions();

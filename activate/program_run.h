// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-activate and runpak-config do alike at the edges of a run:
// set-up errors, the command line in the log, and the end of the run.
#pragma once

#include <string>

// A set-up failure: "PROGRAM: TEXT" on standard error and in the log;
// returns 1, the set-up error's status.
int setup_error(const char *program, const std::string &text);

// The command line as the log shows it, the program by its name, printable.
std::string command_line_text(const char *program, int argc, char **argv);

// Ends the run with status: standard output flushed (a failed write is
// named, and a 0 becomes 1), then, when a signal interrupted the run, a
// line that says so, last, where the operator who interrupted it looks:
// "the UNIT at hand was finished and checked, and no further UNIT looked at".
int end_run(const char *program, int status, int interrupt, const char *unit);

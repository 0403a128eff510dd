// SPDX-License-Identifier: GPL-2.0-or-later
// The console gate through which every operator message goes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Writes text unchanged to standard output unless -s, -d or -u is set.
void print_message(std::string_view text);

// The text with control characters (terminal escapes, line feeds) shown as
// "?", so that outside input stays one line on the console and in the log,
// and with bidirectional controls shown as escapes (see bidi_escaped()).
std::string printable(const std::string &text);

// The text with each bidirectional control character (U+202A-U+202E,
// U+2066-U+2069, U+200E, U+200F, U+061C) written as "\uXXXX", so that a
// value cannot turn the text around it: a product name with U+202E would
// show the rest of its line reversed. The hexadecimal digits are upper case
// (the console's "\u202E"), or lower case as JSON writers write them.
enum class HexDigits { upper, lower };
std::string bidi_escaped(const std::string &text, HexDigits digits = HexDigits::upper);

// printf-style formatting into a std::string (the design's print_msg buffer).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The text between double quotes, as it is: nothing in it is escaped.
std::string quoted(std::string_view text);

// The parts in order with between after each but the last: "a, b, c".
std::string joined(const std::vector<std::string> &parts, std::string_view between = ", ");

// Last path component of a source file name, for fatal "%s,%d" messages.
const char *source_name(const char *path);

// For the modes that only print (-c, -h, --help, --version): SIGPIPE back to its
// default, so that a reader that stops early (runpak -c | head) ends the
// run at once and without a word, as it ends any listing tool. The modes
// that burn keep it caught: a burn never stops for a reader gone.
void end_quietly_when_output_closes();

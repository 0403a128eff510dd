// SPDX-License-Identifier: GPL-2.0-or-later
// The console gate through which every operator message goes.
#pragma once

#include <string>
#include <string_view>

// Writes text unchanged to standard output unless -s, -d or -u is set.
void print_message(std::string_view text);

// The text with control characters (terminal escapes, line feeds) shown as
// "?", so that outside input stays one line on the console and in the log.
std::string printable(const std::string &text);

// printf-style formatting into a std::string (the design's print_msg buffer).
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

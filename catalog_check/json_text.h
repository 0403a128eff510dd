// SPDX-License-Identifier: GPL-2.0-or-later
// JSON strings for the checker's --json output.
#pragma once

#include <string>
#include <string_view>

// text as a JSON string, quotes included. Control characters and
// bidirectional controls (cli/console.h) are escaped;
// bytes that are not UTF-8 (libxml2 hands over UTF-8 only) pass unchanged.
std::string json_string(std::string_view text);

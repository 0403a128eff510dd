// SPDX-License-Identifier: GPL-2.0-or-later
// Outside values quoted in messages: a long one by its start.
#pragma once

#include <string>

// The value whole when it is short; otherwise its first 40 bytes (never
// half a UTF-8 character) and "... (N bytes)".
std::string clipped(const std::string &value);

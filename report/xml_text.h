// SPDX-License-Identifier: GPL-2.0-or-later
// Texts as XML 1.0 can carry them in an attribute value.
#pragma once

#include <string>

// The text with every byte that is not part of a well-formed UTF-8
// character, and every character XML 1.0 does not allow (most control
// characters, U+FFFE, U+FFFF), replaced by "?". Sets *replaced to whether
// anything was.
std::string xml_text(const std::string &text, bool *replaced = nullptr);

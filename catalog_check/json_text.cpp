// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/json_text.h"

#include "cli/console.h"

std::string json_string(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out += hex[(c >> 4) & 0xf];
                out += hex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    // Bidirectional controls as JSON escapes: the value reads back the same,
    // and nobody looking at the file sees text turned around. (The escapes
    // above touch ASCII only, so they never split such a character.)
    return quoted(bidi_escaped(out, HexDigits::lower));
}

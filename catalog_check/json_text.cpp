// SPDX-License-Identifier: GPL-2.0-or-later
#include "catalog_check/json_text.h"

#include "cli/console.h"

std::string json_string(std::string_view text) {
    std::string out = "\"";
    const std::string whole(text);
    for (size_t i = 0; i < whole.size(); i++) {
        const char c = whole[i];
        // Bidirectional controls as JSON escapes: the value reads back the
        // same, and nobody looking at the file sees text turned around.
        size_t length = 0;
        if (unsigned cp = bidi_control_at(whole, i, &length); cp != 0) {
            out += format("\\u%04x", cp);
            i += length - 1;
            continue;
        }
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
    return out + "\"";
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/xml_text.h"

#include <cstdint>

namespace {

// Copies a text one UTF-8 character at a time and puts a question mark where decoding fails or XML
// 1.0 forbids the value. The decoder reports a bad start as length 0, and the loop then moves on
// by a single byte to look for the next character.
bool xml_char(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the well-formed UTF-8 character at text[i] (its value in *c),
// or 0 when the byte there does not start one.
size_t utf8_char(const std::string &text, size_t i, uint32_t *c) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t len;
    uint32_t value, min;
    if (lead < 0x80)
        return *c = lead, 1;
    if ((lead & 0xE0) == 0xC0)
        len = 2, value = lead & 0x1F, min = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        len = 3, value = lead & 0x0F, min = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        len = 4, value = lead & 0x07, min = 0x10000;
    else
        return 0;
    // Keeps the loop below inside the string when the text ends in the middle of a character.
    if (i + len > text.size())
        return 0;
    for (size_t k = 1; k < len; k++) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not well-formed.
    if (value < min || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return 0;
    *c = value;
    return len;
}

} // namespace

std::string xml_text(const std::string &text, bool *replaced) {
    std::string out;
    out.reserve(text.size());
    bool any = false;
    for (size_t i = 0; i < text.size();) {
        uint32_t c = 0;
        size_t len = utf8_char(text, i, &c);
        if (len == 0 || !xml_char(c)) {
            out.push_back('?');
            any = true;
            // A decoded but forbidden character is skipped whole: EF BF BE leaves one mark, the
            // surrogate ED A0 80 three.
            i += len == 0 ? 1 : len;
            continue;
        }
        out.append(text, i, len);
        i += len;
    }
    if (replaced)
        *replaced = any;
    return out;
}

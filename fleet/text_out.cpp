// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/text_out.h"

#include <algorithm>

// Makes text fit for CSV, aligned tables, HTML and JSON. Each function returns a new string and
// keeps no state. csv_line joins what csv_field has escaped and quoted, aligned_table measures and
// prints cells in their printable form, and html_escape repairs the encoding with valid_utf8
// before it escapes.
std::string csv_field(const std::string &text) {
    const std::string shown = bidi_escaped(text);
    std::string value;
    // Spreadsheets read these first characters as the start of a formula; the apostrophe makes the
    // cell text. "-5" becomes "'-5", while a lone "-" stays as it is.
    if (!shown.empty() &&
        (shown[0] == '=' || shown[0] == '+' || shown[0] == '@' || shown[0] == '\t' ||
         shown[0] == '\r' || (shown[0] == '-' && shown.size() > 1)))
        value.push_back('\'');
    value.append(shown);
    if (value.find_first_of(",\"\r\n") == std::string::npos)
        return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csv_line(const std::vector<std::string> &fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); i++) {
        if (i)
            line.push_back(',');
        line.append(csv_field(fields[i]));
    }
    return line + "\r\n";
}

namespace {

// Display width of UTF-8 text, one column per character.
size_t width(const std::string &text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // Continuation bytes (10xxxxxx) are not counted, so a two-byte "é" is one column wide.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

} // namespace

std::string aligned_table(const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); i++) {
            // Rows may differ in length; the widths grow to the longest one.
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], width(printable(row[i])));
        }
    std::string out;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); i++) {
            std::string cell = printable(row[i]);
            line += cell;
            // The last cell gets no padding, so lines have no trailing blanks. The first pass made
            // widths[i] at least this cell's width, so the unsigned subtraction cannot wrap.
            if (i + 1 < row.size())
                line += std::string(widths[i] - width(cell) + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string valid_utf8(const std::string &text) {
    std::string out;
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        // The lead byte gives the length; 0 marks a stray continuation byte or an impossible lead.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; k++)
            ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
            unsigned cp = c & (0xFF >> (len + 1));
            // Each continuation byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29
            // = 0xE9.
            for (size_t k = 1; k < len; k++)
                cp = (cp << 6) | (s[i + k] & 0x3F);
            // Indexed by length: C0 AF decodes to 0x2F, below the 0x80 a two-byte form must reach,
            // and is refused.
            static const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a good character after a broken lead survives: E2 41
            // gives the replacement character, then "A".
            i++;
        }
    }
    return out;
}

std::string html_escape(const std::string &text) {
    std::string out;
    for (char c : bidi_escaped(valid_utf8(text))) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            // Other control characters, carriage return included, are dropped. The unsigned cast
            // keeps UTF-8 bytes, which may be negative as char, from being dropped with them.
            if ((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\t' || c == '\n')
                out += c;
        }
    }
    return out;
}

std::string json_bidi_escaped(const std::string &json) {
    return bidi_escaped(json, HexDigits::lower);
}

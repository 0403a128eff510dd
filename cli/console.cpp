// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/console.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/flags.h"
#include "cli/held_output.h"

// Gates what reaches the console and makes outside text fit to show there. print_message drops
// text under the quiet flags and otherwise hands it to console_out. printable runs bidi_escaped,
// which tries bidi_control_at at each position, and then masks the control bytes that remain.
void print_message(std::string_view text) {
    // The quiet modes: silent upgrade, report writer, report-driven update.
    if (g_iFlag & (FLAG_SILENT | FLAG_UPDATE | FLAG_DISCOVER))
        return;
    console_out(text);
}

namespace {

// The code point of the bidirectional control whose UTF-8 form starts at
// text[at], with its length in *length; 0 when none starts there.
unsigned bidi_control_at(const std::string &text, size_t at, size_t *length) {
    auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    // U+061C ARABIC LETTER MARK: D8 9C.
    if (byte(0) == 0xD8 && byte(1) == 0x9C) {
        *length = 2;
        return 0x061C;
    }
    // Past the end byte() gives 0, which fails these tests, so a sequence cut short is copied as
    // it stands.
    if (byte(0) != 0xE2 || (byte(1) != 0x80 && byte(1) != 0x81) || (byte(2) & 0xC0) != 0x80)
        return 0;
    // E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E; E2 81 A6 gives 0x2000 | 0x40 | 0x26 = 0x2066.
    unsigned cp = 0x2000 | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    bool bidi = cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
                (cp >= 0x2066 && cp <= 0x2069);
    *length = 3;
    return bidi ? cp : 0;
}

} // namespace

std::string bidi_escaped(const std::string &text, HexDigits digits) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t length = 0;
        if (unsigned cp = bidi_control_at(text, i, &length); cp != 0) {
            out += digits == HexDigits::upper ? format("\\u%04X", cp) : format("\\u%04x", cp);
            i += length;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string printable(const std::string &text) {
    std::string out = bidi_escaped(text);
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and turn
    // into "?".
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs its own copy.
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        if (vsnprintf(buf.data(), buf.size(), fmt, again) == n)
            out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

std::string quoted(std::string_view text) {
    // Appended in place: GCC 12 at -O3 takes "\"" + text + "\"" of a
    // temporary for an overlapping copy (a false -Wrestrict, GCC bug 105329)
    // and fails the Release build, which treats warnings as errors.
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

std::string joined(const std::vector<std::string> &parts, std::string_view between) {
    std::string text;
    for (size_t i = 0; i < parts.size(); i++) {
        if (i > 0)
            text += between;
        text += parts[i];
    }
    return text;
}

const char *source_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void end_quietly_when_output_closes() {
    signal(SIGPIPE, SIG_DFL);
}

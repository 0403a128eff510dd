// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/console.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "cli/flags.h"
#include "cli/held_output.h"

void print_message(std::string_view text) {
    // The quiet modes: silent upgrade, report writer, report-driven update.
    if (g_iFlag & (FLAG_SILENT | FLAG_UPDATE | FLAG_DISCOVER))
        return;
    console_out(text);
}

std::string printable(const std::string &text) {
    std::string out = text;
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list again;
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

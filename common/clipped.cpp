// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/clipped.h"

std::string clipped(const std::string &value) {
    constexpr size_t shown = 40;
    // A little more than is shown fits whole: no "... (44 bytes)".
    if (value.size() <= shown + 16)
        return value;
    size_t cut = shown;
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80)
        cut--;
    return value.substr(0, cut) + "... (" + std::to_string(value.size()) + " bytes)";
}

// SPDX-License-Identifier: GPL-2.0-or-later
// What the report-driven update does with a device's recommended action.
#pragma once

#include <string_view>

enum class ReportAction {
    Burn,    // "upgrade", "rewrite" or "downgrade"
    Nothing, // "Nothing": left alone, quietly
    Unknown, // any other value: left alone, with a warning naming it
};

// The decision for one action value. Blanks around the value are ignored;
// otherwise it must be exactly one of the words above (case matters), so a
// value that merely contains a word ("no-upgrade") burns nothing.
ReportAction report_action(std::string_view value);

// Which burn a value asks for: "upgrade", "rewrite" or "downgrade" (the
// value without its surrounding blanks) when report_action() says Burn;
// empty otherwise. For tools that apply some burns and not others.
std::string_view report_burn(std::string_view value);

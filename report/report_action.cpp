// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_action.h"

namespace {

// Classifies an action value by whole-word comparison after trimming; report_burn asks
// report_action first, so both agree on what burns.
std::string_view trimmed(std::string_view value) {
    const char *const blanks = " \t\r\n\v\f";
    size_t first = value.find_first_not_of(blanks);
    // Empty or all-blank input ends here; substr at npos would throw.
    if (first == std::string_view::npos)
        return {};
    return value.substr(first, value.find_last_not_of(blanks) - first + 1);
}

} // namespace

ReportAction report_action(std::string_view value) {
    value = trimmed(value);
    if (value == "upgrade" || value == "rewrite" || value == "downgrade")
        return ReportAction::Burn;
    if (value == "Nothing")
        return ReportAction::Nothing;
    return ReportAction::Unknown;
}

std::string_view report_burn(std::string_view value) {
    // The result points into the caller's characters, so they must outlive it.
    return report_action(value) == ReportAction::Burn ? trimmed(value) : std::string_view();
}

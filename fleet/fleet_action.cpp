// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_action.h"

#include "report/report_action.h"

// Translates a report's action text into a FleetAction by asking report_action whether it burns
// and report_burn which burn it is, so the fleet tools keep no rules of their own. action_burns
// and action_name then answer questions about the result.
FleetAction fleet_action(std::string_view value) {
    switch (report_action(value)) {
    case ReportAction::Nothing:
        return FleetAction::Nothing;
    case ReportAction::Unknown:
        return FleetAction::Invalid;
    case ReportAction::Burn:
        break;
    }
    std::string_view burn = report_burn(value);
    // Downgrade is the default: a burn word other than the first two ends there.
    return burn == "upgrade"   ? FleetAction::Upgrade
           : burn == "rewrite" ? FleetAction::Rewrite
                               : FleetAction::Downgrade;
}

bool action_burns(FleetAction action) {
    return action == FleetAction::Upgrade || action == FleetAction::Rewrite ||
           action == FleetAction::Downgrade;
}

const char *action_name(FleetAction action) {
    switch (action) {
    case FleetAction::Upgrade:
        return "upgrade";
    case FleetAction::Rewrite:
        return "rewrite";
    case FleetAction::Downgrade:
        return "downgrade";
    case FleetAction::Nothing:
        return "Nothing";
    case FleetAction::Invalid:
        break;
    }
    return "invalid";
}

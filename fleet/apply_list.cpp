// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/apply_list.h"

// Turns the operator's comma list into a set of burns and cuts a device's action to that set, so
// that a burn missing from it becomes Nothing.
ApplyList default_apply_list() {
    return {FleetAction::Upgrade};
}

std::optional<ApplyList> parse_apply_list(const std::string &text) {
    ApplyList list;
    if (text.empty())
        return list;
    size_t pos = 0;
    for (;;) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? comma : comma - pos);
        // Only the three burns; "Nothing" or a blank would say nothing.
        FleetAction action = fleet_action(item);
        // The item must equal the action's own name, so "Upgrade" is refused; "upgrade," fails
        // too, on its empty last item.
        if (!action_burns(action) || item != action_name(action))
            return std::nullopt;
        list.insert(action);
        if (comma == std::string::npos)
            return list;
        pos = comma + 1;
    }
}

FleetAction effective_action(FleetAction action, const ApplyList &list) {
    return action_burns(action) && list.count(action) ? action : FleetAction::Nothing;
}

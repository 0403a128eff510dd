// SPDX-License-Identifier: GPL-2.0-or-later
// Which burns a rollout applies: the operator's --apply list.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "fleet/fleet_action.h"

using ApplyList = std::set<FleetAction>;

// The default: upgrades only.
ApplyList default_apply_list();

// Parses a comma list of "upgrade", "rewrite" and "downgrade" (an empty text
// is the empty list). nullopt for any other item.
std::optional<ApplyList> parse_apply_list(const std::string &text);

// What runpak -u does with a device of that action once the report is cut
// to the list: the burn when it is in the list, otherwise Nothing.
FleetAction effective_action(FleetAction action, const ApplyList &list);

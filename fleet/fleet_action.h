// SPDX-License-Identifier: GPL-2.0-or-later
// A device's action as the fleet tools tell it: which burn runpak -u will do,
// by the report reader's own decision.
#pragma once

#include <string_view>

enum class FleetAction { Upgrade, Rewrite, Downgrade, Nothing, Invalid };

// The action a report value asks of runpak -u (Invalid: a value it leaves
// alone with a warning).
FleetAction fleet_action(std::string_view value);

// True for the three burns.
bool action_burns(FleetAction action);

// "upgrade", "rewrite", "downgrade", "Nothing" or "invalid".
const char *action_name(FleetAction action);

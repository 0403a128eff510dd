// SPDX-License-Identifier: GPL-2.0-or-later
// A discovery report as the fleet tools see it: the devices the report-driven
// update (runpak -u) reads from it, each with the action it will act on.
#pragma once

#include <string>
#include <vector>

#include "fleet/fleet_action.h"

struct FleetDevice {
    std::string address;     // the PCI address runpak -u hands the flash tool
    std::string product;     // product_id
    std::string identity;    // "15B3-1013-15B3-0003": vendor, device, subsystem vendor, device
    std::string psid;        // firmware_id
    std::string installed;   // active_version as runpak -u understood it, or "n/a"
    std::string available;   // the firmware item's version ("" without catalog entry)
    std::string action_text; // the action value as written
    FleetAction action = FleetAction::Invalid;
};

// Reads the report at path through runpak -u's own reader. Returns false with
// the reader's complaint in *error when the report cannot be used.
bool read_fleet_report(const std::string &path, std::vector<FleetDevice> *devices,
                       std::string *error);

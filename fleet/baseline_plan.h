// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plan --baseline: the report a server is sent, set to burn
// exactly the baseline's target, and only an image whose SHA-256 is the pin.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/apply_list.h"
#include "fleet/baseline.h"
#include "fleet/fleet_report.h"
#include "fleet/plan.h"

struct BaselinePlanOptions {
    std::string baseline;         // the baseline file
    std::string catalog;          // the catalog the servers get; its images lie beside it
    std::set<std::string> groups; // the server's Ansible groups
    ApplyList list;               // the burns allowed: a downgrade to the target needs "downgrade"
};

// One report's devices planned to the baseline, one entry per device.
struct BaselinePlan {
    std::vector<DeviceEdit> edits;
    std::vector<FleetAction> effective;
    std::vector<std::string> targets; // the pin's target of a burn, "" otherwise
    std::vector<std::string> images;  // the catalog's image file a burn takes, "" otherwise
    std::vector<std::string> lines;   // "04:00.0 upgrade -> upgrade 2.9.1000"
    std::vector<std::string> notes;   // devices left alone, and why
    // Devices that run a version above their ceiling and that the list
    // does not bring down to the target: "device 1 (04:00.0): ...".
    std::vector<std::string> above_ceiling;
    bool burns = false;
};

// The plan of one server's devices (read from report, which errors name)
// in groups: below the target an upgrade to it, above it a downgrade to it
// when the list allows one, at it (or unknown to the baseline) nothing.
// Every burn's image is looked up in catalog by the adapter's identity and
// the target, and its SHA-256 compared with the pin. nullopt with *error
// when an image is missing or differs, or a burn's identity is unusable.
std::optional<BaselinePlan> plan_to_baseline(const Baseline &baseline, const std::string &catalog,
                                             const std::set<std::string> &groups,
                                             const ApplyList &list,
                                             const std::vector<FleetDevice> &devices,
                                             const std::string &report, std::string *error);

// Per device of the report: below the target an upgrade to it, above it a
// downgrade to it when the list allows one, at it (or unknown to the
// baseline) nothing. Every burn's image is looked up in the catalog by the
// adapter's identity and the target, and its SHA-256 compared with the pin:
// a missing or different image writes nothing. Prints one line per device;
// 0 when out asks for a burn, 1 when for none, 2 on error (out as it was).
int run_baseline_plan(const BaselinePlanOptions &options, const std::string &report,
                      const std::string &out);

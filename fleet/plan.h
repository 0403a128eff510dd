// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plan: the report a server is sent, cut to the burns the
// rollout applies.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fleet/apply_list.h"
#include "fleet/fleet_report.h"

// One device of a plan: its action as runpak -u reads it and what runpak -u
// does for it once the report is cut to the list.
struct PlanDevice {
    std::string address;
    FleetAction action;
    FleetAction effective;
};

std::vector<PlanDevice> plan_devices(const std::vector<FleetDevice> &devices,
                                     const ApplyList &list);

// True when any device of the plan is burnt.
bool plan_burns(const std::vector<PlanDevice> &plan);

// What a plan changes in one device of the report: its action, and the
// firmware item's version (the image runpak -u burns); nullopt keeps it.
struct DeviceEdit {
    std::optional<std::string> action, version;
};

// Where a plan's device lines go: standard output, or standard error when
// out is "-" and the plan itself goes to standard output.
FILE *plan_lines_stream(const std::string &out);

// Writes out ("-": standard output): report with the edits, one per device. The result is read
// back with runpak -u's reader and must hold the edited devices, each of
// them with the effective action under list, before it replaces out; with
// keep_unchanged, an out that holds the same already is left as it is.
// 0 when written, 2 (and a message) otherwise, out then left as it was.
int write_plan(const std::string &report, const std::string &out,
               const std::vector<FleetDevice> &devices, const std::vector<DeviceEdit> &edits,
               const ApplyList &list, const std::vector<FleetAction> &effective,
               bool keep_unchanged = false);

// Writes out ("-": standard output): the report with the action of every device whose burn is not
// in the list set to "Nothing", everything else as it was. The result is read
// back with runpak -u's reader before it replaces out. Prints one line per
// device; returns 0 when out asks for a burn, 1 when it asks for none, 2 on
// error (out is then left as it was).
int run_plan(const ApplyList &list, const std::string &report, const std::string &out);

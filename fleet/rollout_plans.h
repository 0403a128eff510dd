// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plans: every server's plan of a rollout in one call, with
// what the rollout needs to know of each: whether it burns, which images it
// needs on the server, how long its burns may take.
#pragma once

#include <string>
#include <vector>

#include "fleet/reports_dir.h"

struct RolloutPlanOptions {
    std::string dir;               // the reports directory
    std::string catalog;           // nic_fw/NICFWData.xml on the controller; "" when not given
    ApplyPolicy policy;            // --apply, --apply-host
    std::vector<std::string> run;  // the servers of this run, in batch order (--host)
    std::vector<std::string> also; // servers outside this run whose plans are kept current (--also)
    bool check = false;            // plans to check-plan/, nothing else changed
    std::string baseline;          // --baseline: plans burn exactly its targets; "" when not given
    std::string inventory;         // --inventory: the servers' groups for the baseline, or ""
};

// Per server of the run, in the order given: writes plan/HOST.xml (or
// check-plan/), sets an earlier outcome that is to be tried again aside
// (outcome/HOST.json.earlier: the adapters it burnt stay out of the plan),
// records the servers left alone as untouched and the run's servers in
// rollout-run.json. The servers of --also get their plan written, nothing
// else: they are not in this run. Prints one JSON object
// {"servers": [...]} on standard output. With a baseline each plan is
// made as `plan --baseline` makes it (the catalog is needed then), and a
// server whose plan cannot be made that way (an image missing or changed, an
// adapter above its ceiling that may not be brought down) is "refused" with
// its reason, no plan written for it. 0 when done; 2 when the input is
// unusable (nothing written).
int run_rollout_plans(const RolloutPlanOptions &options);

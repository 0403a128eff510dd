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
    // --config: the wanted configuration from FILE (the baseline's form,
    // target and sha256 optional), "none" for none; "": the baseline's.
    std::string config;
    std::string db; // --db: the history whose durations give the timeouts; "": fleet.db of dir
};

// The seconds a burn or an activation may take by its history: the 95th
// percentile of that PSID's times with a margin, 1.5 times it and 60 s
// more, whole seconds up.
long history_allowance(double p95);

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
// its reason, no plan written for it. Each server's "burn_timeout" is what
// its runpak -u may take: per planned burn the history's allowance for the
// PSID (history_allowance of burn_p95), or twice the report's "duration"
// where the history has no figure, and 300 s more for the run; 0 when
// neither knows a burn's time. Its "activation_timeout" is the sum of the
// allowances of activation_p95, 0 when the history has no figure for one of
// its burns' PSIDs. With a wanted configuration (--config, else the
// baseline's) each server whose adapters have wanted keys gets
// plan/HOST.config.yaml (judge_server_config, desired_state_text) and its
// "config" (the drifting keys), "config_file" (the absolute path when there
// is something to set or a reset to wait for, else "") and "config_reason";
// a server with no burn but configuration to set is "configure". 0 when
// done; 2 when the input (or the history, when
// there is one) is unusable (nothing written).
int run_rollout_plans(const RolloutPlanOptions &options);

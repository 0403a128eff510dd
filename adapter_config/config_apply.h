// SPDX-License-Identifier: GPL-2.0-or-later
// Bringing one adapter's next-boot configuration to the desired state: the
// keys that differ set in one mstconfig call, then read back and checked.
#pragma once

#include <string>
#include <vector>

#include "adapter_config/adapter_reading.h"
#include "adapter_config/desired_state.h"

enum class ConfigOutcome { in_place, set_pending_reset, failed, unknown };

// "in-place", "set-pending-reset", "failed", "unknown".
const char *config_outcome_name(ConfigOutcome outcome);

struct ConfigResult {
    std::string address, psid;
    ConfigOutcome outcome = ConfigOutcome::unknown;
    std::string reason;             // "" when there is nothing to add
    std::vector<KeyChange> changes; // set (or, in a dry run, to be set)
};

// What must change on the adapter for the entry, or why nothing may be
// set: a key it does not offer, a value it cannot take, NUM_OF_VFS above its
// maximum or above 0 with SR-IOV off. Empty changes and an empty refusal:
// in place.
struct ConfigPlan {
    std::vector<KeyChange> changes;
    std::string refusal;
};
ConfigPlan plan_config(const AdapterReading &adapter, const DesiredEntry &entry);

// Plans the adapter's change and, unless dry_run, makes it and checks it;
// logs the outcome ("Configuration record: ...") and each change made in
// the event log and the journal.
ConfigResult apply_config(const AdapterReading &adapter, const DesiredEntry &entry,
                          const ConfigTools &tools, bool dry_run);

// The event log's record of a result, tagged by its outcome.
void log_config_record(const ConfigResult &r);

// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-config shows: the adapters' configuration (show) and the
// results of a change (apply), as tables for the operator or one JSON
// document, as runpak-activate gives its results.
#pragma once

#include <string>
#include <vector>

#include "adapter_config/adapter_reading.h"
#include "adapter_config/config_apply.h"

// Address, PSID, key, default, current and next-boot value, one line per
// managed key of each adapter ("not offered" for a key it lacks), or the
// reason its configuration could not be read; with a heading.
std::string config_table(const std::vector<AdapterReading> &adapters);

// {"adapters": [{"address", "psid", "device", "error", "keys": {KEY:
// {"offered", "default", "current", "next_boot"}}}], "status": N}.
std::string config_json(const std::vector<AdapterReading> &adapters, int status);

// show's exit status: 2 when an adapter's configuration could not be read, else 0.
int show_status(const std::vector<AdapterReading> &adapters);

// Address, PSID, outcome and reason, one line per adapter, with a heading.
std::string apply_table(const std::vector<ConfigResult> &results);

// {"adapters": [{"address", "psid", "outcome", "reason", "changes": [{"key",
// "from", "to"}]}], "status": N}.
std::string apply_json(const std::vector<ConfigResult> &results, int status);

// apply's exit status: 2 when an adapter failed, else 3 when a change
// waits for a reset, an adapter was not looked at or the run was
// interrupted, else 0.
int apply_status(const std::vector<ConfigResult> &results, bool interrupted);

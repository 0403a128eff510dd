// SPDX-License-Identifier: GPL-2.0-or-later
// The results of a run: a table for the operator, or one JSON document.
#pragma once

#include <string>
#include <vector>

#include "activate/activation.h"

// Rows as columns two blanks apart; the last cell of a row is not padded,
// and a short row's last cell runs on across the columns it lacks. Cells
// are taken as they are (made printable by the caller).
std::string table_text(const std::vector<std::vector<std::string>> &rows);

// Address, PSID, running, stored, outcome and reason, one line per card,
// with a heading; "-" for an empty value.
std::string outcome_table(const std::vector<AdapterResult> &results);

// {"adapters": [{"address", "psid", "running", "stored", "outcome",
// "reason", "seconds", "health", "config"}], "config_not_checked": "...",
// "status": N} on one line, with a line feed; seconds to the millisecond;
// health is null or {"links", "reporters": [{"name", "state",
// "errors_before", "errors_after"}], "healthy", "reason"}; config is
// {"pending": [{"key", "current", "next_boot"}], "verified": true, false or
// null}; config_not_checked says why no configuration was read ("" when it was).
std::string outcome_json(const std::vector<AdapterResult> &results,
                         const std::string &config_not_checked, int status);

// The exit status: 2 when an activation failed or left a card unhealthy,
// else 3 when firmware or configuration stays pending until a reboot or may do so (a device devlink
// does not know) or when the run was interrupted, else 0.
int activation_status(const std::vector<AdapterResult> &results, bool interrupted);

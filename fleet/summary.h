// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet summary: one row per server and adapter, with the totals.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "fleet/reports_dir.h"

// Count per label, labels in action_label_order() first, others after.
using Totals = std::vector<std::pair<std::string, int>>;

Totals action_totals(const FleetSummary &summary);
Totals effective_totals(const FleetSummary &summary);
// Adapters: rows with an address.
int adapter_count(const FleetSummary &summary);

// summary.csv and summary.json contents.
std::string summary_csv(const FleetSummary &summary);
nlohmann::ordered_json summary_json(const FleetSummary &summary);

// Prints the table and the totals, writes summary.csv and summary.json into
// dir. Returns 0 when written; 2 when dir cannot be read, a file cannot be
// written or a report could not be read (the files are written all the same),
// unless keep_going: then an unreadable report is only its own row.
int run_summary(const ApplyPolicy &policy, const std::string &dir, bool keep_going = false);

// "upgrade 3, Nothing 2"
std::string totals_text(const Totals &totals);

// JSON text of a value, invalid UTF-8 replaced.
std::string json_text(const nlohmann::ordered_json &value);

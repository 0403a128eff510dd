// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet compliance: the adapters that are not where the baseline
// wants them.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fleet/baseline.h"
#include "fleet/fleet_model.h"
#include "fleet/history.h"

struct ComplianceRow {
    std::string server, address, product, psid, installed, target, status;
};

struct Compliance {
    std::vector<ComplianceRow> rows; // every adapter, and every server without a usable report
    std::vector<std::pair<std::string, int>> totals; // adapters per status, in a fixed order
    bool all_compliant = true;
};

// A server's adapters judged against the baseline, each by the version a
// burn since its report left (from the database), else the report's; a server whose
// discovery failed or whose report cannot be read is "no report", which is
// not compliant either.
Compliance judge_compliance(const FleetState &state, const Baseline &baseline,
                            const std::map<std::string, std::set<std::string>> &groups);

// "no report": a server whose adapters are not known.
inline constexpr const char *NO_REPORT = "no report";

struct ComplianceOptions {
    std::string baseline, inventory; // inventory: `ansible-inventory --list` output, or ""
    std::string dir, db;             // the fleet from the directory, or else the database
    OutputFormat format = OutputFormat::Table;
};

// Prints the adapters that are not compliant and the totals. 0 when every
// adapter is compliant, 1 when some is not, 2 when a file cannot be read.
int run_compliance(const ComplianceOptions &options);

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

// A wanted key whose current value is another, or a server whose
// configuration cannot be judged (address and key "-", the reason given).
struct ConfigComplianceRow {
    std::string server, address, psid, key, wanted, current, next_boot, status, reason;
};

struct Compliance {
    std::vector<ComplianceRow> rows; // every adapter, and every server without a usable report
    std::vector<std::pair<std::string, int>> totals; // adapters per status, in a fixed order
    // The configuration's: only where the baseline wants any.
    bool config_wanted = false;
    std::vector<ConfigComplianceRow> config_rows;
    std::vector<std::pair<std::string, int>> config_totals; // rows per status, in a fixed order
    bool all_compliant = true;
};

// A server's adapters judged against the baseline, each by the version a
// burn since its report left (from the database), else the report's; a server whose
// discovery failed or whose report cannot be read is "no report", which is
// not compliant either. Where the baseline wants configuration, each
// server's reading readings_dir/HOST.config.json judges it too: an
// adapter is compliant only when every wanted key's current value is the
// wanted one, and a server whose reading is missing or cannot be used is
// not compliant.
Compliance judge_compliance(const FleetState &state, const Baseline &baseline,
                            const std::map<std::string, std::set<std::string>> &groups,
                            const std::string &readings_dir);

// "no report": a server whose adapters are not known.
inline constexpr const char *NO_REPORT = "no report";

// How a wanted key stands: current differs and next boot too, or a reset
// makes it current; or the server's configuration cannot be judged.
inline constexpr const char *CONFIG_DRIFT = "configuration drift";
inline constexpr const char *WAITS_FOR_RESET = "waits for a reset";
inline constexpr const char *NO_CONFIG_READING = "no configuration reading";

struct ComplianceOptions {
    std::string baseline, inventory; // inventory: `ansible-inventory --list` output, or ""
    std::string dir, db;             // the fleet from the directory, or else the database
    // The configuration readings: dir, else the database's directory.
    std::string readings;
    OutputFormat format = OutputFormat::Table;
};

// Prints the adapters that are not compliant, then (where the baseline
// wants configuration) the keys that drift, and the totals. 0 when every
// adapter is compliant, 1 when some is not, 2 when a file cannot be read.
int run_compliance(const ComplianceOptions &options);

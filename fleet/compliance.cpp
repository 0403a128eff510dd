// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/compliance.h"

#include <cstdio>

#include "fleet/summary.h"
#include "fleet/text_out.h"

Compliance judge_compliance(const FleetState &state, const Baseline &baseline,
                            const std::map<std::string, std::set<std::string>> &groups) {
    Compliance out;
    std::map<std::string, int> counts;
    static const std::set<std::string> no_groups;
    for (const SummaryRow &row : state.summary.rows) {
        if (row.address == "-") {
            if (row.action == DISCOVERY_FAILED || row.action == UNREADABLE_REPORT) {
                out.rows.push_back({row.server, "-", "", "", "", "", NO_REPORT});
                counts[NO_REPORT]++;
                out.all_compliant = false;
            }
            continue;
        }
        auto g = groups.find(row.server);
        auto identity = state.summary.identities.find({row.server, row.address});
        std::optional<BaselinePin> pin = baseline_pin(
            baseline, row.psid, identity == state.summary.identities.end() ? "" : identity->second,
            g == groups.end() ? no_groups : g->second);
        // A burn recorded since the report is what the adapter holds now.
        auto burnt = state.burnt.find({row.server, row.address});
        const std::string &installed = burnt == state.burnt.end() ? row.installed : burnt->second;
        const char *status = compliance_of(installed, pin);
        out.rows.push_back({row.server, row.address, row.product, row.psid, installed,
                            pin ? pin->target : "", status});
        counts[status]++;
        out.all_compliant = out.all_compliant && std::string(status) == COMPLIANT;
    }
    for (const char *status :
         {COMPLIANT, BELOW_FLOOR, OFF_TARGET, ABOVE_CEILING, UNKNOWN_PSID, NO_REPORT})
        out.totals.emplace_back(status, counts[status]);
    return out;
}

int run_compliance(const ComplianceOptions &options) {
    std::string error;
    std::optional<Baseline> baseline = load_baseline(options.baseline, &error);
    if (!baseline) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.baseline).c_str(),
                printable(error).c_str());
        return 2;
    }
    std::map<std::string, std::set<std::string>> groups;
    if (!options.inventory.empty()) {
        auto loaded = load_inventory_groups(options.inventory, &error);
        if (!loaded) {
            fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.inventory).c_str(),
                    printable(error).c_str());
            return 2;
        }
        groups = *loaded;
    }
    const std::string &source = options.db.empty() ? options.dir : options.db;
    std::optional<FleetState> state =
        options.db.empty() ? load_fleet_dir(options.dir, ApplyPolicy{}, false, &error)
                           : load_fleet_db(options.db, ApplyPolicy{}, &error);
    if (!state) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(source).c_str(),
                printable(error).c_str());
        return 2;
    }
    Compliance c = judge_compliance(*state, *baseline, groups);
    std::vector<std::vector<std::string>> rows;
    for (const ComplianceRow &r : c.rows)
        if (r.status != COMPLIANT)
            rows.push_back(
                {r.server, r.address, r.product, r.psid, r.installed, r.target, r.status});
    print_rows({"server", "address", "model", "psid", "installed", "target", "status"}, rows,
               options.format);
    if (options.format == OutputFormat::Table) {
        int adapters = 0;
        for (const auto &[status, n] : c.totals)
            adapters += status == NO_REPORT ? 0 : n;
        printf("\n%d adapters: %s\n", adapters, totals_text(c.totals).c_str());
    }
    for (const std::string &problem : state->summary.problems)
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
    return c.all_compliant ? 0 : 1;
}

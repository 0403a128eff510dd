// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/compliance.h"

#include <cstdio>

#include "fleet/config_plan.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

namespace {

// The configuration of each server's adapters against the baseline's.
void judge_configuration(const std::map<std::string, std::vector<AdapterName>> &adapters,
                         const Baseline &baseline,
                         const std::map<std::string, std::set<std::string>> &groups,
                         const std::string &readings_dir, Compliance &out) {
    // Keyed by status text. A status that never occurred reads as 0 below, so the totals list all
    // three in a fixed order.
    std::map<std::string, int> counts;
    for (const auto &[server, names] : adapters) {
        const ServerConfig config =
            judge_server_config(baseline, groups_of(groups, server), names,
                                readings_dir + "/" + server + ".config.json");
        // One server with a wanted configuration is enough to turn on the configuration part of
        // the output for the whole fleet.
        out.config_wanted = out.config_wanted || !config.wanted.empty();
        for (const ConfigDrift &d : config.drift) {
            // Compliant is what runs now: a next boot that differs is not yet drift.
            if (!d.runs_off())
                continue;
            // Both kinds count against compliance, since the wanted value is not running in
            // either; the status separates an adapter that waits for a reset from one whose
            // setting still has to be changed.
            const char *status = d.waits_for_reset() ? WAITS_FOR_RESET : CONFIG_DRIFT;
            out.config_rows.push_back(
                {server, d.address, d.psid, d.key, d.wanted, d.current, d.next_boot, status, ""});
            counts[status]++;
        }
        // One row stands for the whole server, with "-" for address and key, because without a
        // usable reading no single adapter can be judged.
        if (!config.reason.empty()) {
            out.config_rows.push_back(
                {server, "-", "", "-", "", "", "", NO_CONFIG_READING, config.reason});
            counts[NO_CONFIG_READING]++;
        }
    }
    for (const char *status : {CONFIG_DRIFT, WAITS_FOR_RESET, NO_CONFIG_READING})
        out.config_totals.emplace_back(status, counts[status]);
    // Any row spoils compliance, a missing reading included: what could not be checked does not
    // pass.
    out.all_compliant = out.all_compliant && out.config_rows.empty();
}

// The table's status: with its reason, once.
std::string status_text(const ConfigComplianceRow &r) {
    // rfind with position 0 tests for a prefix. A reason that already starts with the status is
    // printed alone, any other as "status: reason", and an empty one leaves just the status.
    if (r.reason.empty() || r.reason.rfind(r.status, 0) == 0)
        return r.reason.empty() ? r.status : r.reason;
    return r.status + ": " + r.reason;
}

} // namespace

Compliance judge_compliance(const FleetState &state, const Baseline &baseline,
                            const std::map<std::string, std::set<std::string>> &groups,
                            const std::string &readings_dir) {
    Compliance out;
    std::map<std::string, int> counts;
    // An address of "-" marks a row about the server, not an adapter. A failed discovery or an
    // unreadable report becomes a NO_REPORT row and spoils compliance; other such rows are passed
    // over without effect.
    for (const SummaryRow &row : state.summary.rows) {
        if (row.address == "-") {
            if (row.action == DISCOVERY_FAILED || row.action == UNREADABLE_REPORT) {
                out.rows.push_back({row.server, "-", "", "", "", "", NO_REPORT});
                counts[NO_REPORT]++;
                out.all_compliant = false;
            }
            continue;
        }
        // Without a recorded identity the device ID is empty, so only an entry for the exact PSID
        // can match this adapter.
        auto identity = state.summary.identities.find({row.server, row.address});
        std::optional<BaselinePin> pin = baseline_pin(
            baseline, row.psid, identity == state.summary.identities.end() ? "" : identity->second,
            groups_of(groups, row.server));
        // A burn recorded since the report is what the adapter holds now.
        auto burnt = state.burnt.find({row.server, row.address});
        // If the report says 2.8.1000 and a later burn recorded 2.9.1000, the adapter is judged,
        // and listed, as 2.9.1000.
        const std::string &installed = burnt == state.burnt.end() ? row.installed : burnt->second;
        const char *status = compliance_of(installed, pin);
        out.rows.push_back({row.server, row.address, row.product, row.psid, installed,
                            pin ? pin->target : "", status});
        counts[status]++;
        // An adapter the baseline does not know fails this test too, so one unknown PSID makes the
        // fleet non-compliant.
        out.all_compliant = out.all_compliant && std::string(status) == COMPLIANT;
    }
    // Walks a fixed list so that the totals come in the same order on each run, zeros included.
    for (const char *status :
         {COMPLIANT, BELOW_FLOOR, OFF_TARGET, ABOVE_CEILING, UNKNOWN_PSID, NO_REPORT})
        out.totals.emplace_back(status, counts[status]);
    judge_configuration(adapters_by_server(state.summary), baseline, groups, readings_dir, out);
    return out;
}

// Ends with 0 when everything complies, 1 when something does not, and 2 when the baseline, the
// inventory or the fleet's state cannot be loaded. In the last case no table has been printed yet.
int run_compliance(const ComplianceOptions &options) {
    std::string error;
    std::optional<Baseline> baseline = load_baseline(options.baseline, &error);
    if (!baseline) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.baseline).c_str(),
                printable(error).c_str());
        return 2;
    }
    // Without an inventory the map stays empty: no server is in a group, and each adapter is held
    // to its entry's own want.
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
    // A database, when given, is used instead of the directory; source is the name the error
    // message shows.
    const std::string &source = options.db.empty() ? options.dir : options.db;
    std::optional<FleetState> state =
        options.db.empty() ? load_fleet_dir(options.dir, ApplyPolicy{}, false, &error)
                           : load_fleet_db(options.db, ApplyPolicy{}, &error);
    if (!state) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(source).c_str(),
                printable(error).c_str());
        return 2;
    }
    Compliance c = judge_compliance(*state, *baseline, groups, options.readings);
    std::vector<std::string> columns = {"server",    "address", "model", "psid",
                                        "installed", "target",  "status"};
    const std::vector<std::string> config_columns = {"key", "wanted", "current", "next_boot",
                                                     "reason"};
    // Tools read one list: the configuration's rows after the firmware's,
    // with columns of their own added.
    const bool one_list = c.config_wanted && options.format != OutputFormat::Table;
    if (one_list)
        columns.insert(columns.end(), config_columns.begin(), config_columns.end());
    std::vector<std::vector<std::string>> rows;
    // Only what needs attention is listed. Compliant adapters appear in the totals alone, so a
    // compliant fleet gives a table without rows.
    for (const ComplianceRow &r : c.rows)
        if (r.status != COMPLIANT) {
            rows.push_back(
                {r.server, r.address, r.product, r.psid, r.installed, r.target, r.status});
            // Pads a firmware row from 7 to 12 cells, leaving the five configuration columns
            // empty.
            if (one_list)
                rows.back().resize(columns.size());
        }
    std::vector<std::vector<std::string>> config_rows;
    // Cell order must follow the column lists. In the single list a row has 12 cells, with model,
    // installed and target left empty; the separate table has 8, and its status cell takes in the
    // reason.
    for (const ConfigComplianceRow &r : c.config_rows)
        config_rows.push_back(
            one_list ? std::vector<std::string>{r.server, r.address, "", r.psid, "", "", r.status,
                                                r.key, r.wanted, r.current, r.next_boot, r.reason}
                     : std::vector<std::string>{r.server, r.address, r.psid, r.key, r.wanted,
                                                r.current, r.next_boot, status_text(r)});
    if (one_list)
        rows.insert(rows.end(), config_rows.begin(), config_rows.end());
    print_rows(columns, rows, options.format);
    if (options.format == OutputFormat::Table) {
        if (!config_rows.empty()) {
            printf("\n");
            print_rows(
                {"server", "address", "psid", "key", "wanted", "current", "next_boot", "status"},
                config_rows, options.format);
        }
        // NO_REPORT counts servers, not adapters, so it is left out of the sum: 5 compliant, 2 off
        // target and 1 without a report make 7 adapters.
        int adapters = 0;
        for (const auto &[status, n] : c.totals)
            adapters += status == NO_REPORT ? 0 : n;
        printf("\n%d adapters: %s\n", adapters, totals_text(c.totals).c_str());
        if (c.config_wanted)
            printf("Configuration: %s\n", totals_text(c.config_totals).c_str());
    }
    // Problems go to stderr, which keeps the rows on stdout fit for a tool to read.
    for (const std::string &problem : state->summary.problems)
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
    return c.all_compliant ? 0 : 1;
}

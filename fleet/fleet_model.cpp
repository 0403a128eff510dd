// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/fleet_model.h"

#include <set>

#include <nlohmann/json.hpp>

#include "fleet/history_db.h"

namespace {

// Builds a FleetState from a reports directory or from the history database. load_fleet_dir leaves
// the reading to the directory functions and adds the planned burns. load_fleet_db runs its
// queries in one transaction: the latest reports, then the plans, outcomes, burns and activations
// that are not older than those reports. The set of servers grows on the way, so the server list
// and the rows for servers without a report come last. Only the database fills reported, burnt and
// activations.
std::vector<std::string> burn_addresses(const std::vector<FleetDevice> &devices) {
    std::vector<std::string> addresses;
    for (const FleetDevice &d : devices)
        if (action_burns(d.action))
            addresses.push_back(d.address);
    return addresses;
}

} // namespace

std::optional<FleetState> load_fleet_dir(const std::string &dir, const ApplyPolicy &policy,
                                         bool with_outcome, std::string *error) {
    std::optional<std::vector<std::string>> servers = list_servers(dir, error);
    if (!servers)
        return std::nullopt;
    FleetState state;
    state.summary = summarize_servers(dir, *servers, policy);
    // Without this the planned burns and the outcome stay empty, and the plan files are not read.
    if (with_outcome) {
        std::vector<std::string> problems;
        auto plans = read_plan_files(dir, &problems);
        // A plan that burns nothing still gets its entry, with an empty list, which tells it from
        // a server with no plan.
        for (const auto &[host, devices] : plans)
            state.planned[host] = burn_addresses(devices);
        state.outcome = outcomes_of(dir, *servers, plans, problems);
    }
    return state;
}

namespace {

// Each server's latest report. One index seek per server (the reports'
// index begins with the server): a window over every report of a long
// history would read them all.
const char *const LATEST_REPORTS = R"SQL(
SELECT r.id, r.host, r.fetched, r.kind, r.detail
  FROM (SELECT DISTINCT host FROM reports) h
  JOIN reports r ON r.id = (SELECT id FROM reports x WHERE x.host = h.host
                             ORDER BY x.fetched DESC, x.id DESC LIMIT 1)
 ORDER BY r.host
)SQL";

// The latest row of a table per server, fetched at or after the server's
// latest report: what belongs to the rollout of that report.
std::string latest_since_report(const std::string &table, const std::string &columns) {
    // The names are pasted into the SQL, so callers must pass fixed text. For a server with no
    // report COALESCE gives '', which no time sorts before, so its latest row counts. If the
    // latest report is from 11:00 and the latest plan from 10:00, the server gets no row.
    return "SELECT " + columns + " FROM (SELECT DISTINCT host FROM " + table + ") h JOIN " + table +
           " t ON t.id = (SELECT x.id FROM " + table +
           " x WHERE x.host = h.host AND x.fetched >= COALESCE((SELECT MAX(r.fetched) FROM "
           "reports r WHERE r.host = h.host), '') ORDER BY x.fetched DESC, x.id DESC LIMIT 1)";
}

// A loop over step() ends both at the last row and on an error, so this has to follow each loop
// before its rows are relied on.
bool failed(Statement &s, HistoryDb &db, std::string *error) {
    if (s.ok() && s.done())
        return false;
    *error = db.error();
    return true;
}

} // namespace

std::optional<FleetState> load_fleet_db(const std::string &db_path, const ApplyPolicy &policy,
                                        std::string *error) {
    std::unique_ptr<HistoryDb> db = HistoryDb::open(db_path, DbAccess::Read, error);
    if (!db)
        return std::nullopt;
    // One snapshot for all the reads, whatever an import does meanwhile.
    if (!db->exec("BEGIN", error))
        return std::nullopt;
    FleetState state;
    FleetSummary &summary = state.summary;
    std::set<std::string> servers;

    Statement reports = db->prepare(LATEST_REPORTS);
    Statement devices =
        db->prepare("SELECT address, product, psid, installed, available, action, device_id "
                    "FROM observations WHERE report = ? ORDER BY position");
    while (reports.step()) {
        const std::string host = reports.text(1), kind = reports.text(3);
        servers.insert(host);
        state.reported[host] = reports.text(2);
        if (kind != "report") {
            // A server without a readable device list still gets one row, with "-" as the address
            // and the report's kind in place of the action.
            summary.rows.push_back({host, "-", "", "", "", "", kind, "Nothing"});
            if (kind == DISCOVERY_FAILED || kind == UNREACHABLE)
                summary.failures[host] = reports.text(4);
            if (kind == UNREADABLE_REPORT)
                summary.problems.push_back(host + ".xml: " + reports.text(4));
            continue;
        }
        devices.bind(1, reports.number(0));
        const ApplyList &list = policy.for_host(host);
        while (devices.step()) {
            // The row holds two actions: the one the report asks for, and the one left after the
            // server's apply list.
            FleetAction action = fleet_action(devices.text(5));
            summary.rows.push_back({host, devices.text(0), devices.text(1), devices.text(2),
                                    devices.text(3), devices.text(4), action_name(action),
                                    action_name(effective_action(action, list))});
            summary.identities[{host, devices.text(0)}] = devices.text(6);
        }
        if (failed(devices, *db, error))
            return std::nullopt;
        // The statement is prepared once and used for each report; SQLite refuses a new bind until
        // it has been reset.
        devices.reset();
    }
    if (failed(reports, *db, error))
        return std::nullopt;

    // Counted while the plans are read, because the outcomes below need the number for servers
    // that have no outcome row.
    std::map<std::string, int> burns_planned;
    Statement plans = db->prepare(
        "SELECT x.host, d.address, d.action FROM (" + latest_since_report("plans", "t.id, t.host") +
        ") x JOIN plan_devices d ON d.plan = x.id ORDER BY x.host, d.position");
    while (plans.step()) {
        servers.insert(plans.text(0));
        auto &addresses = state.planned[plans.text(0)];
        if (action_burns(fleet_action(plans.text(2)))) {
            addresses.push_back(plans.text(1));
            burns_planned[plans.text(0)]++;
        }
    }
    if (failed(plans, *db, error))
        return std::nullopt;

    Statement outcomes =
        db->prepare(latest_since_report("outcomes", "t.host, t.outcome, t.status, t.log"));
    std::map<std::string, ServerOutcome> by_host;
    while (outcomes.step()) {
        ServerOutcome o{outcomes.text(0), outcomes.text(1), std::nullopt, 0, {}, {}};
        // A NULL status stays nullopt, so that it is not taken for an exit status of 0.
        if (!outcomes.is_null(2))
            o.status = static_cast<int>(outcomes.number(2));
        // With exceptions off, text that is no JSON gives a value that is not an array, and the
        // log stays empty. Entries that are not strings are kept as their JSON text.
        nlohmann::json log = nlohmann::json::parse(outcomes.text(3), nullptr, false);
        if (log.is_array())
            for (const auto &line : log)
                o.log.push_back(line.is_string() ? line.get<std::string>() : line.dump());
        by_host[o.server] = o;
    }
    if (failed(outcomes, *db, error))
        return std::nullopt;
    // With no outcome row for the whole fleet, the outcome is left unset instead of listing each
    // server as untouched.
    if (!by_host.empty()) {
        FleetOutcome outcome;
        for (const auto &[host, ignored] : by_host)
            servers.insert(host);
        // Goes over all servers seen so far, not just those with an outcome. One without an
        // outcome row is untouched if its plan has no burns, but stopped if, say, two burns were
        // planned.
        for (const std::string &host : servers) {
            auto it = by_host.find(host);
            ServerOutcome o = it != by_host.end()
                                  ? it->second
                                  : ServerOutcome{host, OUTCOME_UNTOUCHED, std::nullopt, 0, {}, {}};
            o.burns_planned = burns_planned[host];
            if (it == by_host.end() && o.burns_planned > 0)
                o.outcome = OUTCOME_STOPPED;
            outcome.servers.push_back(o);
        }
        state.outcome = outcome;
    }

    // Joined through the latest outcome, so burns of earlier rollouts do not count. The result
    // maps server and address to the version burnt.
    Statement burnt = db->prepare("SELECT x.host, b.address, b.to_version FROM (" +
                                  latest_since_report("outcomes", "t.id, t.host") +
                                  ") x JOIN burns b ON b.outcome = x.id WHERE b.result = '" +
                                  OUTCOME_BURNT + "'");
    while (burnt.step())
        state.burnt[{burnt.text(0), burnt.text(1)}] = burnt.text(2);
    if (failed(burnt, *db, error))
        return std::nullopt;

    Statement activations =
        db->prepare("SELECT x.host, d.address, d.running, d.stored, d.outcome, d.reason FROM (" +
                    latest_since_report("activations", "t.id, t.host") +
                    ") x JOIN activation_adapters d ON d.activation = x.id");
    while (activations.step())
        state.activations[{activations.text(0), activations.text(1)}] = {
            activations.text(2), activations.text(3), activations.text(4), activations.text(5)};
    if (failed(activations, *db, error))
        return std::nullopt;

    // The set gives the names sorted and without repeats. It is complete only now, after the plans
    // and outcomes have added theirs.
    summary.servers.assign(servers.begin(), servers.end());
    // Servers known only by a plan or an outcome have no report row.
    for (const std::string &host : summary.servers)
        if (!state.reported.count(host))
            summary.rows.push_back({host, "-", "", "", "", "", NO_ADAPTER, "Nothing"});
    // The rows just added stand at the end and must move to their place by name. A stable sort
    // keeps the devices of one server in the order of their position in the report.
    std::stable_sort(summary.rows.begin(), summary.rows.end(),
                     [](const SummaryRow &a, const SummaryRow &b) { return a.server < b.server; });
    return state;
}

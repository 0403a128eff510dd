// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/outcome.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "common/atomic_file.h"
#include "fleet/fleet_report.h"
#include "fleet/reports_dir.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

namespace fs = std::filesystem;

namespace {

// Works out how a rollout ended for each server from the files in a reports directory, then prints
// and saves the answer. collect_outcomes gathers the discovered servers and the plans, and
// outcomes_of joins them with the outcome files so that each server ends up with one outcome. The
// printed table, the CSV and the JSON are all made from that one FleetOutcome. A plan or outcome
// file that cannot be used becomes an entry in its problems: the other servers are still reported,
// but run_outcome returns 2.
bool is_file(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Why the rollout could not plan a server of dir: its report cannot be read
// (the plan step failed the server and wrote nothing). "" when it can, or
// when the server has a plan, an outcome or a failed discovery.
std::string unreadable_report(const std::string &dir, const std::string &host) {
    // The cheap file checks come first, so the report is parsed only when no marker or plan file
    // already accounts for the server.
    const std::string report = dir + "/" + host + ".xml";
    if (!is_file(report) || is_file(dir + "/" + host + ".failed") ||
        is_file(dir + "/" + host + ".unreachable") || is_file(dir + "/plan/" + host + ".xml"))
        return "";
    std::vector<FleetDevice> devices;
    std::string why;
    return read_fleet_report(report, &devices, &why) ? "" : host + ".xml: " + why;
}

} // namespace

// Fills out while it checks, so after false it may hold an outcome, status or log from the
// rejected file; outcomes_of resets them. burns_planned is left alone, because it comes from the
// plan.
bool read_outcome_file(const std::string &path, const std::string &host, ServerOutcome &out,
                       std::string *why) {
    std::optional<std::string> text = read_text_file(path);
    if (!text) {
        *why = "cannot be read";
        return false;
    }
    nlohmann::json json = nlohmann::json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        *why = "is not a JSON object";
        return false;
    }
    // A host that is not a JSON string compares unequal too, so it is refused here.
    if (!json.contains("host") || json["host"] != host) {
        *why = "names another host";
        return false;
    }
    // A missing outcome gives null and matches none of the names. The stopped, not-in-run and
    // unreadable outcomes are not accepted from a file, since outcomes_of assigns those itself.
    const nlohmann::json &outcome = json.value("outcome", nlohmann::json());
    if (outcome != OUTCOME_BURNT && outcome != OUTCOME_FAILED && outcome != OUTCOME_UNTOUCHED &&
        outcome != OUTCOME_UNREACHABLE && outcome != OUTCOME_UNKNOWN) {
        *why = "has no outcome burnt, failed, untouched, unreachable or unknown";
        return false;
    }
    out.outcome = outcome.get<std::string>();
    const nlohmann::json &status = json.value("status", nlohmann::json());
    // Null or no status leaves out.status as the caller set it. A fraction such as 1.5 or a text
    // such as "0" is refused.
    if (status.is_number_integer())
        out.status = status.get<int>();
    else if (!status.is_null()) {
        *why = "has a status that is neither a number nor null";
        return false;
    }
    if (json.contains("log")) {
        if (!json["log"].is_array()) {
            *why = "has a log that is not a list";
            return false;
        }
        // An entry that is not a string is kept as its JSON text, so the number 5 becomes "5",
        // rather than failing the file.
        for (const auto &line : json["log"])
            out.log.push_back(line.is_string() ? line.get<std::string>() : line.dump());
    }
    // The rollout's result per adapter, where it tells one.
    if (json.contains("adapters")) {
        const nlohmann::json &adapters = json["adapters"];
        bool ok = adapters.is_array();
        // The whole list is checked before the first entry is copied, so out.adapters is not left
        // half filled. An empty list passes.
        for (size_t i = 0; ok && i < adapters.size(); i++)
            ok = adapters[i].is_object() && adapters[i].contains("address") &&
                 adapters[i]["address"].is_string() && adapters[i].contains("result") &&
                 adapters[i]["result"].is_string();
        if (!ok) {
            *why = "has adapters that are not a list of addresses and results";
            return false;
        }
        for (const auto &a : adapters)
            out.adapters.push_back(
                {a["address"].get<std::string>(), a["result"].get<std::string>()});
    }
    return true;
}

// A host whose plan cannot be read is missing from the map and has a line in problems instead, so
// callers need both.
std::map<std::string, std::vector<FleetDevice>>
read_plan_files(const std::string &dir, std::vector<std::string> *problems) {
    std::map<std::string, std::vector<FleetDevice>> plans;
    for (const std::string &host : names_in(dir + "/plan", ".xml")) {
        std::vector<FleetDevice> devices;
        std::string why;
        if (read_fleet_report(dir + "/plan/" + host + ".xml", &devices, &why))
            plans[host] = devices;
        else
            problems->push_back("plan/" + host + ".xml: " + why);
    }
    return plans;
}

FleetOutcome outcomes_of(const std::string &dir, const std::vector<std::string> &discovered,
                         const std::map<std::string, std::vector<FleetDevice>> &plans,
                         const std::vector<std::string> &plan_problems) {
    const std::vector<std::string> outcome_files = names_in(dir + "/outcome", ".json");
    const std::set<std::string> outcomes(outcome_files.begin(), outcome_files.end());
    // The set merges the sources: a server known from several is listed once, and the result comes
    // out sorted by name.
    std::set<std::string> servers(discovered.begin(), discovered.end());
    for (const auto &[host, devices] : plans)
        servers.insert(host);
    // A plan that cannot be read still names a server of the rollout.
    for (const std::string &host : names_in(dir + "/plan", ".xml"))
        servers.insert(host);
    servers.insert(outcomes.begin(), outcomes.end());

    FleetOutcome result;
    result.problems = plan_problems;
    // The servers of the last rollout, when it named them (runpak-fleet plans).
    std::optional<std::set<std::string>> in_run;
    // Without a usable file in_run stays empty, and no server is taken as left out. A valid file
    // with an empty hosts list is different: it gives an empty set, so every host counts as
    // outside the run.
    if (std::optional<std::string> text = read_text_file(dir + "/rollout-run.json")) {
        nlohmann::json run = nlohmann::json::parse(*text, nullptr, false);
        if (run.is_object() && run.value("hosts", nlohmann::json()).is_array()) {
            in_run.emplace();
            for (const auto &host : run["hosts"])
                if (host.is_string())
                    in_run->insert(host.get<std::string>());
        } else {
            result.problems.push_back("rollout-run.json is not as runpak-fleet plans writes it");
        }
    }
    for (const std::string &host : servers) {
        // Untouched is the starting value, and the first branch below that applies replaces it:
        // outcome file, unreadable report, not in the run, then burns planned. A server with no
        // burns planned that meets none of them stays untouched.
        ServerOutcome server{host, OUTCOME_UNTOUCHED, std::nullopt, 0, {}, {}};
        if (auto plan = plans.find(host); plan != plans.end())
            for (const FleetDevice &d : plan->second)
                server.burns_planned += action_burns(d.action);
        if (outcomes.count(host)) {
            std::string why;
            if (!read_outcome_file(dir + "/outcome/" + host + ".json", host, server, &why)) {
                result.problems.push_back("outcome/" + host + ".json " + why);
                // read_outcome_file may have stored values before it gave up, so they are cleared
                // to keep parts of a rejected file out of the results.
                server.outcome = OUTCOME_UNREADABLE;
                server.status.reset();
                server.log.clear();
                server.adapters.clear();
            }
        } else if (std::string why = unreadable_report(dir, host); !why.empty()) {
            // Its plan could not be made: failed, not left alone.
            server.outcome = OUTCOME_FAILED;
            server.reason = "unreadable report: " + why;
            server.log = {server.reason};
        } else if (in_run && !in_run->count(host)) {
            // Left out by --limit: its plan stays for a later run.
            server.outcome = OUTCOME_NOT_IN_RUN;
        } else if (server.burns_planned > 0) {
            // Planned, but the rollout stopped before this server's batch.
            server.outcome = OUTCOME_STOPPED;
        }
        result.servers.push_back(server);
    }
    return result;
}

std::optional<FleetOutcome> collect_outcomes(const std::string &dir, std::string *error) {
    std::optional<std::vector<std::string>> discovered = list_servers(dir, error);
    if (!discovered)
        return std::nullopt;
    std::vector<std::string> problems;
    auto plans = read_plan_files(dir, &problems);
    return outcomes_of(dir, *discovered, plans, problems);
}

// Counts servers per outcome, with four main outcomes first and the others after them by name.
// Three burnt and one unreachable server give burnt 3, failed 0, untouched 0, stopped 0,
// unreachable 1.
std::vector<std::pair<std::string, int>> outcome_totals(const FleetOutcome &outcome) {
    std::map<std::string, int> counts;
    for (const ServerOutcome &s : outcome.servers)
        counts[s.outcome]++;
    std::vector<std::pair<std::string, int>> totals;
    for (const char *name : {OUTCOME_BURNT, OUTCOME_FAILED, OUTCOME_UNTOUCHED, OUTCOME_STOPPED}) {
        // operator[] adds a zero for an outcome no server had, so these four are listed even then.
        // Erasing each one keeps it from being repeated by the loop below.
        totals.emplace_back(name, counts[name]);
        counts.erase(name);
    }
    for (const auto &[name, count] : counts)
        totals.emplace_back(name, count);
    return totals;
}

namespace {

// Empty when there is no status, which leaves the CSV field blank; run_outcome shows "-" in its
// table instead, and outcome_json writes null.
std::string status_text(const ServerOutcome &s) {
    return s.status ? std::to_string(*s.status) : "";
}

} // namespace

std::string outcome_csv(const FleetOutcome &outcome) {
    std::string csv = csv_line({"server", "outcome", "status", "burns_planned"});
    for (const ServerOutcome &s : outcome.servers)
        csv += csv_line({s.server, s.outcome, status_text(s), std::to_string(s.burns_planned)});
    return csv;
}

// The adapters, the problems and the separate reason are not written here. The reason for an
// unreadable report still gets through, because outcomes_of also puts it in the log.
nlohmann::ordered_json outcome_json(const FleetOutcome &outcome) {
    nlohmann::ordered_json servers = nlohmann::ordered_json::array();
    for (const ServerOutcome &s : outcome.servers) {
        nlohmann::ordered_json object;
        object["server"] = s.server;
        object["outcome"] = s.outcome;
        object["status"] = s.status ? nlohmann::ordered_json(*s.status) : nullptr;
        object["burns_planned"] = s.burns_planned;
        object["log"] = s.log;
        servers.push_back(object);
    }
    nlohmann::ordered_json totals = nlohmann::ordered_json::object();
    for (const auto &[name, count] : outcome_totals(outcome))
        totals[name] = count;
    // Each inner pair starts with a string, so the library builds an object with two keys here,
    // not a list of lists.
    return {{"servers", servers}, {"totals", totals}};
}

// Returns 2 when the directory cannot be listed, a problem was noted or a file cannot be written,
// otherwise 0. A server that failed does not change the result by itself.
int run_outcome(const std::string &dir) {
    std::string error;
    std::optional<FleetOutcome> outcome = collect_outcomes(dir, &error);
    if (!outcome) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(dir).c_str(), error.c_str());
        return 2;
    }
    std::vector<std::vector<std::string>> table = {{"SERVER", "OUTCOME", "STATUS", "PLANNED"}};
    for (const ServerOutcome &s : outcome->servers)
        table.push_back({s.server, s.outcome, s.status ? status_text(s) : "-",
                         std::to_string(s.burns_planned)});
    printf("%s", aligned_table(table).c_str());
    printf("\n%zu servers: %s\n", outcome->servers.size(),
           totals_text(outcome_totals(*outcome)).c_str());
    // Failures without an outcome file of their own say why here.
    for (const ServerOutcome &s : outcome->servers)
        if (!s.reason.empty())
            printf("%s: %s\n", printable(s.server).c_str(), printable(s.reason).c_str());
    // Flushed before anything goes to stderr, so the table comes ahead of the problems when both
    // streams end up in the same place.
    fflush(stdout);

    int result = 0;
    // Problems only set the result; both files are still written from what could be read.
    for (const std::string &problem : outcome->problems) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
        result = 2;
    }
    // The JSON file is attempted only after the CSV file was written, so error belongs to the
    // write that failed.
    if (!write_file_atomically(dir + "/outcome.csv", outcome_csv(*outcome), &error) ||
        !write_file_atomically(dir + "/outcome.json", json_text(outcome_json(*outcome)), &error)) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
        return 2;
    }
    return result;
}

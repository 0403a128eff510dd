// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/outcome.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "fleet/atomic_file.h"
#include "fleet/fleet_report.h"
#include "fleet/reports_dir.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"

namespace fs = std::filesystem;

namespace {

// Names of the files NAME + suffix directly in dir; none when dir is absent.
std::set<std::string> names_in(const std::string &dir, const std::string &suffix) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name[0] != '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.insert(name.substr(0, name.size() - suffix.size()));
    }
    return names;
}

// Reads outcome/HOST.json into out; false with *why when it is not as the
// rollout writes it.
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
    if (!json.contains("host") || json["host"] != host) {
        *why = "names another host";
        return false;
    }
    const nlohmann::json &outcome = json.value("outcome", nlohmann::json());
    if (outcome != OUTCOME_BURNT && outcome != OUTCOME_FAILED && outcome != OUTCOME_UNTOUCHED) {
        *why = "has no outcome burnt, failed or untouched";
        return false;
    }
    out.outcome = outcome.get<std::string>();
    const nlohmann::json &status = json.value("status", nlohmann::json());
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
        for (const auto &line : json["log"])
            out.log.push_back(line.is_string() ? line.get<std::string>() : line.dump());
    }
    return true;
}

} // namespace

std::optional<FleetOutcome> collect_outcomes(const std::string &dir, std::string *error) {
    std::optional<std::vector<std::string>> discovered = list_servers(dir, error);
    if (!discovered)
        return std::nullopt;
    std::set<std::string> plans = names_in(dir + "/plan", ".xml");
    std::set<std::string> outcomes = names_in(dir + "/outcome", ".json");
    std::set<std::string> servers(discovered->begin(), discovered->end());
    servers.insert(plans.begin(), plans.end());
    servers.insert(outcomes.begin(), outcomes.end());

    FleetOutcome result;
    for (const std::string &host : servers) {
        ServerOutcome server{host, OUTCOME_UNTOUCHED, std::nullopt, 0, {}};
        if (plans.count(host)) {
            std::vector<FleetDevice> devices;
            std::string why;
            if (read_fleet_report(dir + "/plan/" + host + ".xml", &devices, &why)) {
                for (const FleetDevice &d : devices)
                    server.burns_planned += action_burns(d.action);
            } else {
                result.problems.push_back("plan/" + host + ".xml: " + why);
            }
        }
        if (outcomes.count(host)) {
            std::string why;
            if (!read_outcome_file(dir + "/outcome/" + host + ".json", host, server, &why)) {
                result.problems.push_back("outcome/" + host + ".json " + why);
                server.outcome = OUTCOME_UNREADABLE;
                server.status.reset();
                server.log.clear();
            }
        } else if (server.burns_planned > 0) {
            // Planned, but the rollout stopped before this server's batch.
            server.outcome = OUTCOME_STOPPED;
        }
        result.servers.push_back(server);
    }
    return result;
}

std::vector<std::pair<std::string, int>> outcome_totals(const FleetOutcome &outcome) {
    std::map<std::string, int> counts;
    for (const ServerOutcome &s : outcome.servers)
        counts[s.outcome]++;
    std::vector<std::pair<std::string, int>> totals;
    for (const char *name : {OUTCOME_BURNT, OUTCOME_FAILED, OUTCOME_UNTOUCHED, OUTCOME_STOPPED}) {
        totals.emplace_back(name, counts[name]);
        counts.erase(name);
    }
    for (const auto &[name, count] : counts)
        totals.emplace_back(name, count);
    return totals;
}

namespace {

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
    return {{"servers", servers}, {"totals", totals}};
}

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
    fflush(stdout);

    int result = 0;
    for (const std::string &problem : outcome->problems) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
        result = 2;
    }
    if (!write_file_atomically(dir + "/outcome.csv", outcome_csv(*outcome), &error) ||
        !write_file_atomically(dir + "/outcome.json", json_text(outcome_json(*outcome)), &error)) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
        return 2;
    }
    return result;
}

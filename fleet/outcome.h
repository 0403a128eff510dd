// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet outcome: what the rollout did on each server.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/fleet_report.h"

inline constexpr const char *OUTCOME_BURNT = "burnt";
inline constexpr const char *OUTCOME_FAILED = "failed";
inline constexpr const char *OUTCOME_UNTOUCHED = "untouched";
inline constexpr const char *OUTCOME_STOPPED = "stopped"; // skipped by the canary stop
inline constexpr const char *OUTCOME_UNREADABLE = "unreadable";
// Written by the rollout: the server could not be reached (or vanished) before
// or during its burn; its runpak -u did not end within its timeout (a burn
// may still be running).
inline constexpr const char *OUTCOME_UNREACHABLE = "unreachable";
inline constexpr const char *OUTCOME_UNKNOWN = "unknown";
// A server outside the servers of the last rollout (--limit) without an
// outcome of its own.
inline constexpr const char *OUTCOME_NOT_IN_RUN = "not in this run";

struct AdapterResult {
    std::string address, result;
};

struct ServerOutcome {
    std::string server;
    std::string outcome;                 // one of the OUTCOME_ texts
    std::optional<int> status;           // runpak -u's exit status; none when it was not started
    int burns_planned = 0;               // burns plan/HOST.xml asks for
    std::vector<std::string> log;        // mstflint.log lines of the run
    std::vector<AdapterResult> adapters; // per adapter, when the rollout tells it
    std::string reason{}; // why it failed, when no outcome file tells it (also in log)
};

struct FleetOutcome {
    std::vector<ServerOutcome> servers; // sorted by name
    std::vector<std::string> problems;  // files that could not be read, and why
};

// The outcome of every server of dir: those with a discovery file, a plan or
// an outcome file. nullopt (and *error) when dir cannot be read.
std::optional<FleetOutcome> collect_outcomes(const std::string &dir, std::string *error);

// Reads outcome/HOST.json into out; false with *why when it is not as the
// rollout writes it.
bool read_outcome_file(const std::string &path, const std::string &host, ServerOutcome &out,
                       std::string *why);

// The plans in dir/plan, by server; those that cannot be read are named in
// *problems and left out.
std::map<std::string, std::vector<FleetDevice>> read_plan_files(const std::string &dir,
                                                                std::vector<std::string> *problems);

// The outcome of the servers discovered and of those with a plan or an
// outcome file in dir, given the plans read from it.
FleetOutcome outcomes_of(const std::string &dir, const std::vector<std::string> &discovered,
                         const std::map<std::string, std::vector<FleetDevice>> &plans,
                         const std::vector<std::string> &plan_problems);

// Count per outcome, the four outcomes always, in order, then any other.
std::vector<std::pair<std::string, int>> outcome_totals(const FleetOutcome &outcome);

std::string outcome_csv(const FleetOutcome &outcome);
nlohmann::ordered_json outcome_json(const FleetOutcome &outcome);

// Prints one line per server and the totals; writes outcome.csv and
// outcome.json. 0 when written; 2 when dir cannot be read, a file cannot be
// written or an outcome or plan file could not be read (written all the same).
int run_outcome(const std::string &dir);

// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet outcome: what the rollout did on each server.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

inline constexpr const char *OUTCOME_BURNT = "burnt";
inline constexpr const char *OUTCOME_FAILED = "failed";
inline constexpr const char *OUTCOME_UNTOUCHED = "untouched";
inline constexpr const char *OUTCOME_STOPPED = "stopped"; // skipped by the canary stop
inline constexpr const char *OUTCOME_UNREADABLE = "unreadable";

struct ServerOutcome {
    std::string server;
    std::string outcome;          // one of the OUTCOME_ texts
    std::optional<int> status;    // runpak -u's exit status; none when it was not started
    int burns_planned = 0;        // burns plan/HOST.xml asks for
    std::vector<std::string> log; // mstflint.log lines of the run
};

struct FleetOutcome {
    std::vector<ServerOutcome> servers; // sorted by name
    std::vector<std::string> problems;  // files that could not be read, and why
};

// The outcome of every server of dir: those with a discovery file, a plan or
// an outcome file. nullopt (and *error) when dir cannot be read.
std::optional<FleetOutcome> collect_outcomes(const std::string &dir, std::string *error);

// Count per outcome, the four outcomes always, in order, then any other.
std::vector<std::pair<std::string, int>> outcome_totals(const FleetOutcome &outcome);

std::string outcome_csv(const FleetOutcome &outcome);
nlohmann::ordered_json outcome_json(const FleetOutcome &outcome);

// Prints one line per server and the totals; writes outcome.csv and
// outcome.json. 0 when written; 2 when dir cannot be read, a file cannot be
// written or an outcome or plan file could not be read (written all the same).
int run_outcome(const std::string &dir);

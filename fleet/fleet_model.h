// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet's state, loaded once: each server's latest report with its
// adapters, its plan and the rollout's outcome, and, from the history
// database, when it last reported and what its activation found. The
// summary, the outcome, the page and the compliance check are views of it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/outcome.h"
#include "fleet/reports_dir.h"

struct AdapterActivation {
    std::string running, stored, outcome, reason;
    // Activated, but its health check found faults afterwards: runpak-activate
    // keeps the outcome of what was done and begins the reason "unhealthy:".
    bool unhealthy() const {
        return (outcome == "activated-live" || outcome == "activated-reset") &&
               reason.rfind("unhealthy:", 0) == 0;
    }
};

struct FleetState {
    FleetSummary summary;
    std::optional<FleetOutcome> outcome; // when a rollout left outcomes
    // Per server, the addresses its plan burns.
    std::map<std::string, std::vector<std::string>> planned;
    // Per server, the time of its latest report (ISO 8601 UTC); from the
    // database only.
    std::map<std::string, std::string> reported;
    // By server and address, the latest activation result after the report.
    std::map<std::pair<std::string, std::string>, AdapterActivation> activations;
    // By server and address, the version the rollout since the report
    // burnt, which the adapter holds now; from the database only.
    std::map<std::pair<std::string, std::string>, std::string> burnt;
};

// The reports directory, each file read once. with_outcome: read plan/ and
// outcome/ too. nullopt (and *error) when dir cannot be read.
std::optional<FleetState> load_fleet_dir(const std::string &dir, const ApplyPolicy &policy,
                                         bool with_outcome, std::string *error);

// The history database: per server its latest report, and the plan,
// outcome and activation result fetched since. nullopt (and *error) when
// the database cannot be read.
std::optional<FleetState> load_fleet_db(const std::string &db_path, const ApplyPolicy &policy,
                                        std::string *error);

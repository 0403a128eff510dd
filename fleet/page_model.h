// SPDX-License-Identifier: GPL-2.0-or-later
// What the fleet page shows, worked out from the reports directory: one row
// per server and adapter with its action class and outcome, in the page's
// order, and the counts behind the charts.
#pragma once

#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fleet/baseline.h"
#include "fleet/fleet_model.h"

// Action classes of the page, in the order the totals show them.
inline constexpr const char *CLASS_UPGRADE = "upgrade";
inline constexpr const char *CLASS_REWRITE = "rewrite";
inline constexpr const char *CLASS_DOWNGRADE = "downgrade";
inline constexpr const char *CLASS_NOTHING = "nothing to do";
inline constexpr const char *CLASS_NO_ENTRY = "no catalog entry";
inline constexpr const char *CLASS_INVALID = "invalid action";

struct PageRow {
    SummaryRow row;
    std::string action_class; // one of the CLASS_ texts, or the server row's action
    std::string outcome;      // "" without a rollout
    int rank = 0;             // failures first, then what is left to do
    std::string reported;     // the server's latest report, ISO 8601 ("" from a directory)
    std::string activation;   // "pending-reboot (stored 2.9.1000)" and the like; "" when none
    std::string compliance;   // against the baseline; "" without one
    bool stale = false;       // reported longer ago than the page's threshold
    // Against the baseline's configuration: the keys not as wanted
    // ("NUM_OF_VFS 0 -> 8"), or why that is not known; "" when in place.
    std::string configuration;
};

struct ModelVersions {
    std::string product, psid;
    std::string repository;                             // the catalog's version ("" when none)
    std::vector<std::pair<std::string, int>> installed; // version -> adapters, oldest first
    std::string target;                                 // the baseline's ("" without one)
    int compliant = 0;                                  // adapters at their pin
    // Adapters per version at past times (the history database), oldest first.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> over_time;
};

struct PageModel {
    std::vector<PageRow> rows; // in the page's order
    int servers = 0, adapters = 0, servers_without_adapter = 0, servers_failed = 0;
    std::vector<std::pair<std::string, int>> action_totals; // adapters per action class
    std::optional<std::vector<std::pair<std::string, int>>> outcome_totals; // servers
    std::vector<ModelVersions> models;
    // Servers whose discovery or rollout failed, with their log lines.
    std::vector<std::pair<std::string, std::vector<std::string>>> failures;
    // The failed servers, each with the id of its first row: those without
    // a usable report (failed discovery), and those whose rollout failed.
    std::vector<std::pair<std::string, std::string>> failed_discoveries, failed_rollouts;
    int servers_stale = 0; // servers whose latest report is stale
    bool with_reported = false, with_activation = false, with_baseline = false;
    bool with_config = false; // the baseline wants configuration
    // Servers with a key whose current value is not the wanted one, and
    // those whose configuration is not known (no usable reading).
    int servers_config_drift = 0, servers_config_unknown = 0;
    // The share of compliant adapters per recorded day (the history
    // database), oldest first; empty without history or baseline.
    struct ComplianceDay {
        std::string day; // "2026-12-08"
        int compliant, adapters;
    };
    std::vector<ComplianceDay> compliance_over_time;
};

// The baseline a page is judged by, with the servers' Ansible groups.
struct PageBaseline {
    Baseline baseline;
    std::map<std::string, std::set<std::string>> groups;
    std::string readings_dir; // where HOST.config.json lie
};

// The page's rows and counts. A server's report older than stale_after
// seconds before now is stale.
PageModel build_page_model(const FleetState &state, const std::optional<PageBaseline> &baseline,
                           time_t now, long long stale_after);

// Whether version text a is older than b, number by number (2.9 before 2.10).
bool version_older(const std::string &a, const std::string &b);

// How an installed version stands against the repository's: "behind",
// "current", "ahead", or "" when the repository has none.
std::string version_standing(const std::string &installed, const std::string &repository);

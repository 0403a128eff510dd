// SPDX-License-Identifier: GPL-2.0-or-later
// What the fleet page shows, worked out from the reports directory: one row
// per server and adapter with its action class and outcome, in the page's
// order, and the counts behind the charts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/outcome.h"
#include "fleet/reports_dir.h"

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
};

struct ModelVersions {
    std::string product, psid;
    std::string repository;                             // the catalog's version ("" when none)
    std::vector<std::pair<std::string, int>> installed; // version -> adapters, oldest first
};

struct PageModel {
    std::vector<PageRow> rows; // in the page's order
    int servers = 0, adapters = 0, servers_without_adapter = 0, servers_failed = 0;
    std::vector<std::pair<std::string, int>> action_totals; // adapters per action class
    std::optional<std::vector<std::pair<std::string, int>>> outcome_totals; // servers
    std::vector<ModelVersions> models;
    // Servers whose discovery or rollout failed, with their log lines.
    std::vector<std::pair<std::string, std::vector<std::string>>> failures;
};

PageModel build_page_model(const FleetSummary &summary, const std::optional<FleetOutcome> &outcome,
                           const std::map<std::string, std::vector<std::string>> &planned);

// How an installed version stands against the repository's: "behind",
// "current", "ahead", or "" when the repository has none.
std::string version_standing(const std::string &installed, const std::string &repository);

// runpak-fleet history and versions: questions to the history database.
#pragma once

#include <optional>
#include <string>

enum class OutputFormat { Table, Json, Csv };

struct HistoryQuery {
    std::optional<std::string> host, psid;
    std::optional<std::string> since; // ISO 8601 UTC, as stored
};

// Observations, burns and activation results in time order. 0 when
// answered (even with no rows); 2 when the database cannot be read.
int run_history(const std::string &db_path, const HistoryQuery &query, OutputFormat format);

// Per model and PSID, the adapters that run each version at the time
// (at: ISO 8601 UTC; none: now), by each server's latest report then.
int run_versions(const std::string &db_path, const std::optional<std::string> &at,
                 OutputFormat format);

// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet history and versions: questions to the history database.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

enum class OutputFormat { Table, Json, Csv };

// A result set in the form asked for, the one printer of every question:
// an aligned table under upper-case column names, CSV with a header line, or
// a JSON list of objects (the values of number_columns as numbers, null
// for "" and "-").
void print_rows(const std::vector<std::string> &columns,
                const std::vector<std::vector<std::string>> &rows, OutputFormat format,
                const std::vector<std::string> &number_columns = {});

struct HistoryQuery {
    std::optional<std::string> host, psid;
    std::optional<std::string> since; // ISO 8601 UTC, as stored
};

class HistoryDb;

// The database opened for a question (read-only); nullptr when it cannot
// be, after naming it and why on standard error.
std::unique_ptr<HistoryDb> open_history_db(const std::string &path);

struct VersionCount {
    std::string product, psid, version;
    long long adapters;
};

// The common table "latest" (host, id) of a query: each server's latest
// report that lists its adapters (a failed discovery does not) up to ?1
// (ISO 8601 UTC; NULL: any time).
extern const char *const LATEST_LISTING_REPORTS;

// Adapters per model, PSID and version by each server's latest report up
// to at (ISO 8601 UTC; nullopt: now), versions in order. false with *error.
bool versions_at(HistoryDb &db, const std::optional<std::string> &at,
                 std::vector<VersionCount> *out, std::string *error);

// Observations, burns and activation results in time order. 0 when
// answered (even with no rows); 2 when the database cannot be read.
int run_history(const std::string &db_path, const HistoryQuery &query, OutputFormat format);

// Per model and PSID, the adapters that run each version at the time
// (at: ISO 8601 UTC; none: now), by each server's latest report then.
int run_versions(const std::string &db_path, const std::optional<std::string> &at,
                 OutputFormat format);

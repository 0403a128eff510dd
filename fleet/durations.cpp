// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/durations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "fleet/history_db.h"
#include "fleet/text_out.h"

// Turns the burn and activation times in the history database into one row per PSID. run_durations
// opens the database, read_durations runs a single query and files the times by PSID and kind, and
// summarize_durations reduces a list to its three figures. A map keyed by PSID carries the
// results, so rows come out in PSID order. A database that cannot be opened or read gives status 2
// before a row is printed.
DurationSummary summarize_durations(std::vector<double> times) {
    DurationSummary s;
    s.count = times.size();
    if (times.empty())
        return s;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    s.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    // Ranks count from 1, hence the subtraction below: 30 times give 28.5, so rank 29 and index
    // 28; 10 times give rank 10, the longest.
    const auto rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95 = times[std::max<size_t>(rank, 1) - 1];
    return s;
}

namespace {

// Burn (0) and activation (1) times per PSID. Only what did its work counts:
// a burn that failed may have ended at once, a card already active took no
// activation.
const char *const TIMES_SQL = R"SQL(
SELECT b.psid, 0, b.seconds FROM burns b
 WHERE b.seconds IS NOT NULL AND b.result = 'burnt' AND (?1 IS NULL OR b.psid = ?1)
UNION ALL
SELECT d.psid, 1, d.seconds FROM activation_adapters d
 WHERE d.seconds IS NOT NULL AND d.outcome IN ('activated-live', 'activated-reset')
   AND (?1 IS NULL OR d.psid = ?1)
)SQL";

std::string seconds_text(const std::optional<double> &seconds) {
    return seconds ? format("%.1f", *seconds) : "-";
}

} // namespace

std::optional<std::map<std::string, PsidDurations>>
read_durations(HistoryDb &db, const std::optional<std::string> &psid, std::string *error) {
    Statement s = db.prepare(TIMES_SQL);
    // Left unbound, ?1 is NULL in SQLite, and the query's "?1 IS NULL" lets every PSID through.
    if (psid)
        s.bind(1, *psid);
    std::map<std::string, std::array<std::vector<double>, 2>> times;
    // The second column is the query's literal 0 or 1. Both lists exist once a PSID is seen, so
    // one with burns only still gets an activation count of 0.
    while (s.step())
        times[s.text(0)][s.number(1) == 0 ? 0 : 1].push_back(s.real(2));
    // The loop ends on an error too; times read only in part must not be summarized.
    if (!s.ok() || !s.done()) {
        *error = db.error();
        return std::nullopt;
    }
    std::map<std::string, PsidDurations> durations;
    for (auto &[id, kinds] : times)
        durations[id] = {summarize_durations(std::move(kinds[0])),
                         summarize_durations(std::move(kinds[1]))};
    return durations;
}

int run_durations(const std::string &db_path, const std::optional<std::string> &psid,
                  OutputFormat format) {
    std::unique_ptr<HistoryDb> db = open_history_db(db_path);
    if (!db)
        return 2;
    std::string error;
    std::optional<std::map<std::string, PsidDurations>> durations =
        read_durations(*db, psid, &error);
    if (!durations) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(),
                printable(error).c_str());
        return 2;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto &[id, d] : *durations) {
        std::vector<std::string> row{id.empty() ? "unknown" : id};
        for (const DurationSummary &kind : {d.burn, d.activation})
            row.insert(row.end(), {std::to_string(kind.count), seconds_text(kind.median),
                                   seconds_text(kind.p95)});
        rows.push_back(row);
    }
    // Same order as the cells above: burn before activation, each as count, median, p95.
    const std::vector<std::string> numbers = {"burns",       "burn_median",       "burn_p95",
                                              "activations", "activation_median", "activation_p95"};
    std::vector<std::string> columns = {"psid"};
    columns.insert(columns.end(), numbers.begin(), numbers.end());
    print_rows(columns, rows, format, numbers);
    return 0;
}

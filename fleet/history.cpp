// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/history.h"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "fleet/history_db.h"
#include "fleet/summary.h"
#include "fleet/text_out.h"
#include "upgrade/version.h"

namespace {

// Both texts become number triples before they are compared, so 2.9.0 comes before 2.10.0, which
// plain text order would reverse.
bool version_text_less(const std::string &a, const std::string &b) {
    VersionTriple x, y;
    parseversions(a, &x.major, &x.minor, &x.release);
    parseversions(b, &y.major, &y.minor, &y.release);
    // Swapped on purpose: a sorts before b exactly when b is the newer one.
    return version_newer(y, x);
}

} // namespace

// Each row needs at least as many cells as there are columns, in the same order, because the JSON
// branch indexes the row by column number. Only that branch looks at number_columns, matching by
// exact column name.
void print_rows(const std::vector<std::string> &columns,
                const std::vector<std::vector<std::string>> &rows, OutputFormat format,
                const std::vector<std::string> &number_columns) {
    if (format == OutputFormat::Csv) {
        std::string csv = csv_line(columns);
        for (const auto &row : rows)
            csv += csv_line(row);
        // Written by length, so a NUL byte in a cell would not cut the output short.
        fwrite(csv.data(), 1, csv.size(), stdout);
    } else if (format == OutputFormat::Json) {
        // The ordered type keeps the keys in column order, and starting from an explicit array
        // makes an empty result print as a list, not as null.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const auto &row : rows) {
            nlohmann::ordered_json object;
            // A number column's cell is parsed as JSON, so "12" becomes 12. parse() throws on text
            // that is not JSON, so empty and "-" cells are caught first, and callers may name only
            // columns whose other cells are numbers.
            for (size_t i = 0; i < columns.size(); i++)
                if (std::find(number_columns.begin(), number_columns.end(), columns[i]) ==
                    number_columns.end())
                    object[columns[i]] = row[i];
                else if (row[i].empty() || row[i] == "-")
                    object[columns[i]] = nullptr;
                else
                    object[columns[i]] = nlohmann::ordered_json::parse(row[i]);
            list.push_back(object);
        }
        printf("%s", json_text(list).c_str());
    } else {
        std::vector<std::vector<std::string>> table;
        std::vector<std::string> header;
        // Taken by value because the letters are changed in place. toupper is undefined for
        // negative values, hence the cast to unsigned char.
        for (std::string c : columns) {
            for (char &ch : c)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            header.push_back(c);
        }
        table.push_back(header);
        table.insert(table.end(), rows.begin(), rows.end());
        printf("%s", aligned_table(table).c_str());
    }
}

std::unique_ptr<HistoryDb> open_history_db(const std::string &path) {
    std::string error;
    // Read access succeeds only at the current schema version, so the queries may name any column
    // of the newest schema.
    std::unique_ptr<HistoryDb> db = HistoryDb::open(path, DbAccess::Read, &error);
    if (!db)
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(path).c_str(),
                printable(error).c_str());
    return db;
}

namespace {

// Each part filters by server, PSID and time where asked (?1, ?2, ?3); a
// filter not asked for is left out of the text, so that SQLite answers a
// question about one server from the server's index alone.
std::string history_sql(const HistoryQuery &q) {
    // Each part passes its own column names, and its "WHERE 1" lets every filter start with AND.
    // With host and since set, the burns part gets " AND u.host = ?1 AND u.fetched >= ?3". The
    // fixed numbers let one bound value serve all four parts.
    auto where = [&](const std::string &host, const std::string &psid, const std::string &time) {
        std::string w;
        if (q.host)
            w += " AND " + host + " = ?1";
        // An empty column name marks a part without PSIDs; asking for a PSID then drops all its
        // rows.
        if (q.psid)
            w += psid.empty() ? " AND 0" : " AND " + psid + " = ?2";
        // Compared as text, which is time order only because both sides are UTC texts of one
        // width. The bound itself is included.
        if (q.since)
            w += " AND " + time + " >= ?3";
        return w;
    };
    // The parts must agree in number and order of columns; the first one names them for ORDER BY.
    // For one time and host, k puts observations before burns and burns before activations, and p
    // keeps the order within each.
    return "SELECT * FROM ("
           "SELECT r.fetched AS t, r.host, 0 AS k, 'observed' AS event, o.address, o.psid, "
           "o.installed AS version, o.action AS result, o.position AS p "
           "FROM reports r JOIN observations o ON o.report = r.id WHERE 1" +
           where("r.host", "o.psid", "r.fetched") +
           " UNION ALL SELECT r.fetched, r.host, 0, r.kind, '-', '', '', '', 0 "
           "FROM reports r WHERE r.kind <> 'report'" +
           where("r.host", "", "r.fetched") +
           // A burn neither its plan nor runpak's record told more of (a
           // rollout that did not get so far) is "unknown", not " -> ".
           " UNION ALL SELECT u.fetched, u.host, 1, 'burn', b.address, "
           "IIF(b.psid = '', 'unknown', b.psid), "
           "IIF(b.from_version = '' AND b.to_version = '', 'unknown', "
           "IIF(b.from_version = '', 'unknown', b.from_version) || ' -> ' || "
           "IIF(b.to_version = '', 'unknown', b.to_version)), b.result, b.rowid "
           "FROM outcomes u JOIN burns b ON b.outcome = u.id WHERE 1" +
           where("u.host", "b.psid", "u.fetched") +
           " UNION ALL SELECT a.fetched, a.host, 2, 'activation', d.address, d.psid, "
           "d.running || ' (stored ' || d.stored || ')', d.outcome, d.position "
           "FROM activations a JOIN activation_adapters d ON d.activation = a.id WHERE 1" +
           where("a.host", "d.psid", "a.fetched") + ") ORDER BY t, host, k, p";
}

// A parameter left unbound is NULL to SQLite. history_sql leaves unset filters out of its text,
// while LATEST_LISTING_REPORTS tests ?1 for NULL to mean any time.
void bind_optional(Statement &s, int i, const std::optional<std::string> &value) {
    if (value)
        s.bind(i, *value);
}

} // namespace

int run_history(const std::string &db_path, const HistoryQuery &query, OutputFormat format) {
    std::unique_ptr<HistoryDb> db = open_history_db(db_path);
    if (!db)
        return 2;
    // Declared after db so that it is finalized first: sqlite3_close refuses a connection that
    // still has statements.
    Statement s = db->prepare(history_sql(query));
    if (!s.ok()) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(), db->error().c_str());
        return 2;
    }
    bind_optional(s, 1, query.host);
    bind_optional(s, 2, query.psid);
    bind_optional(s, 3, query.since);
    // Collected in full before printing, so a read that fails midway prints no partial answer.
    std::vector<std::vector<std::string>> rows;
    // Columns 2 and 8 are the sort keys k and p, so they are skipped.
    while (s.step())
        rows.push_back(
            {s.text(0), s.text(1), s.text(3), s.text(4), s.text(5), s.text(6), s.text(7)});
    // step() returns false at the end and on failure alike; only done() tells them apart.
    if (!s.done()) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(), db->error().c_str());
        return 2;
    }
    print_rows({"time", "host", "event", "address", "psid", "version", "result"}, rows, format);
    return 0;
}

// Each server's latest report up to then, found by one seek per server; a
// failed discovery says nothing about what runs, so it is passed over.
const char *const LATEST_LISTING_REPORTS = R"SQL(
WITH latest AS (
  SELECT h.host, (SELECT id FROM reports r
                   WHERE r.host = h.host AND r.kind IN ('report', 'no adapter', 'no device')
                     AND (?1 IS NULL OR r.fetched <= ?1)
                   ORDER BY r.fetched DESC, r.id DESC LIMIT 1) AS id
    FROM (SELECT DISTINCT host FROM reports) h))SQL";

// A server whose latest listing report found no adapter adds nothing; its older reports are not
// used instead. One that first reported after the time asked for is missing too.
bool versions_at(HistoryDb &db, const std::optional<std::string> &at,
                 std::vector<VersionCount> *out, std::string *error) {
    Statement s = db.prepare(std::string(LATEST_LISTING_REPORTS) + R"SQL(
SELECT o.product, o.psid, o.installed, COUNT(*)
  FROM observations o JOIN latest l ON o.report = l.id
 GROUP BY o.product, o.psid, o.installed
)SQL");
    // A failed prepare is not checked until after the loop, which then ends at once because step()
    // returns false without a statement.
    bind_optional(s, 1, at);
    out->clear();
    while (s.step())
        out->push_back({s.text(0), s.text(1), s.text(2), s.number(3)});
    if (!s.ok() || !s.done()) {
        *error = db.error();
        // Rows read before the failure stay in *out, so it counts only when the result is true.
        return false;
    }
    // Versions number by number, not as text: 2.10 after 2.9.
    std::stable_sort(out->begin(), out->end(), [](const VersionCount &a, const VersionCount &b) {
        // Versions are compared only within one product and PSID. Those that compare equal as
        // numbers keep the order the query gave them.
        if (a.product != b.product || a.psid != b.psid)
            return std::tie(a.product, a.psid) < std::tie(b.product, b.psid);
        return version_text_less(a.version, b.version);
    });
    return true;
}

int run_versions(const std::string &db_path, const std::optional<std::string> &at,
                 OutputFormat format) {
    std::unique_ptr<HistoryDb> db = open_history_db(db_path);
    if (!db)
        return 2;
    std::vector<VersionCount> found;
    std::string error;
    if (!versions_at(*db, at, &found, &error)) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(db_path).c_str(), error.c_str());
        return 2;
    }
    std::vector<std::vector<std::string>> rows;
    for (const VersionCount &r : found)
        rows.push_back({r.product, r.psid, r.version, std::to_string(r.adapters)});
    // Naming "adapters" as a number column turns the text "3" back into 3 in JSON.
    print_rows({"model", "psid", "version", "adapters"}, rows, format, {"adapters"});
    return 0;
}

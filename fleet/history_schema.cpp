// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/history_schema.h"

#include <map>
#include <memory>
#include <sqlite3.h>
#include <utility>

#include "fleet/history_db.h"
#include "fleet/text_out.h"

namespace {

struct Closer {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};

// Each object by its type and name, with its table and its text (an index
// SQLite makes for a UNIQUE constraint has no text).
using Objects = std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>>;

std::optional<Objects> objects_of(sqlite3 *db, std::string *error) {
    Statement s(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema");
    Objects objects;
    while (s.step())
        objects[{s.text(0), s.text(1)}] = {s.text(2), s.text(3)};
    if (!s.ok() || !s.done()) {
        *error = sqlite3_errmsg(db);
        return std::nullopt;
    }
    return objects;
}

// What the steps make: they are run in a database of their own in memory,
// so that every version's schema is exactly what an upgrade to it leaves,
// a table a later step adds included.
std::optional<Objects> made_by(const char *const *steps, int version, std::string *error) {
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, Closer> db(raw);
    if (rc != SQLITE_OK) {
        *error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        return std::nullopt;
    }
    for (int i = 0; i < version; i++)
        if (sqlite3_exec(db.get(), steps[i], nullptr, nullptr, nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db.get());
            return std::nullopt;
        }
    return objects_of(db.get(), error);
}

std::string named(const std::pair<std::string, std::string> &key) {
    return "the " + key.first + " \"" + clipped(key.second) + "\"";
}

} // namespace

std::optional<std::string> schema_difference(sqlite3 *db, const char *const *steps, int version) {
    std::string error;
    const std::optional<Objects> expected = made_by(steps, version, &error);
    if (!expected)
        return "cannot make the schema of version " + std::to_string(version) + ": " + error;
    const std::optional<Objects> found = objects_of(db, &error);
    if (!found)
        return "cannot read the schema: " + error;
    for (const auto &[key, what] : *found) {
        auto it = expected->find(key);
        if (it == expected->end())
            return "holds " + named(key) + ", which runpak-fleet does not make";
        if (it->second != what)
            return "holds " + named(key) + " other than runpak-fleet makes it";
    }
    for (const auto &[key, what] : *expected)
        if (!found->count(key))
            return "lacks " + named(key) + " of schema version " + std::to_string(version);
    return std::nullopt;
}

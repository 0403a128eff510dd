// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces of the history database's end-to-end tests: the test's own
// connection to a database, and a first discovery and rollout to record.
#pragma once

#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <string>

#include "fleet_scenario.h"

namespace fleet_e2e {

inline std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << path;
    return text.str();
}

// The test's own connection to the database, for what the commands must
// have left in it.
class Db {
  public:
    explicit Db(const std::string &path) {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK)
            << path;
        sqlite3_busy_timeout(db_, 10000);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db &) = delete;
    Db &operator=(const Db &) = delete;
    // The first column of the first row, as text ("" when none).
    std::string value(const std::string &sql) const {
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(db_);
        std::string out;
        if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    int exec(const std::string &sql) const {
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }
    // The rows of every table, counted: what "nothing changed" compares.
    std::string contents() const {
        std::string all;
        for (const char *table : {"reports", "observations", "plans", "plan_devices", "outcomes",
                                  "burns", "activations", "activation_adapters"})
            all += std::string(table) + " " + value(std::string("SELECT COUNT(*) FROM ") + table) +
                   "\n";
        return all;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// A first discovery: a server with an upgrade to do, one without vendor
// adapter, one whose discovery failed; then its rollout: the plan, the burn
// and the activation result.
inline void first_discovery(SimulatedServer &c) {
    c.write_file("reports/a.xml", report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade"),
                                          device("05:00.0", "2.9.1000", "2.9.1000", "Nothing")}));
    c.write_file("reports/b.noadapter", "");
    c.write_file("reports/c.failed", "For 04:00.0 the flash tool failed\n");
    for (const char *f : {"reports/a.xml", "reports/b.noadapter", "reports/c.failed"})
        fetched_at(c, f, "2026-12-01T10:00:00Z");
}

inline void first_rollout(SimulatedServer &c) {
    c.write_file("reports/plan/a.xml", c.file("reports/a.xml"));
    fetched_at(c, "reports/plan/a.xml", "2026-12-01T11:00:00Z");
    c.write_file("reports/outcome/a.json",
                 R"({"host": "a", "status": 0, "outcome": "burnt", "log": ["burnt"]})");
    fetched_at(c, "reports/outcome/a.json", "2026-12-01T11:05:00Z");
    c.write_file("reports/activation/a.json",
                 R"({"adapters": [{"address": "0000:04:00.0", "psid": "MT_1090120019",
                     "running": "2.7.1000", "stored": "2.9.1000", "outcome": "pending-reboot",
                     "reason": ""}], "status": 3})");
    fetched_at(c, "reports/activation/a.json", "2026-12-01T11:06:00Z");
}

inline const char *const HISTORY =
    R"(TIME                  HOST  EVENT             ADDRESS  PSID           VERSION                     RESULT
2026-12-01T10:00:00Z  a     observed          04:00.0  MT_1090120019  2.7.1000                    upgrade
2026-12-01T10:00:00Z  a     observed          05:00.0  MT_1090120019  2.9.1000                    Nothing
2026-12-01T10:00:00Z  b     no adapter        -                                                   
2026-12-01T10:00:00Z  c     discovery failed  -                                                   
2026-12-01T11:05:00Z  a     burn              04:00.0  MT_1090120019  2.7.1000 -> 2.9.1000        burnt
2026-12-01T11:06:00Z  a     activation        04:00.0  MT_1090120019  2.7.1000 (stored 2.9.1000)  pending-reboot
)";

} // namespace fleet_e2e

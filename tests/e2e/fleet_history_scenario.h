// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces of the history database's end-to-end tests: the test's own
// connection to a database, a first discovery and rollout to record, and
// timed burns and activations.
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
        for (const char *table :
             {"reports", "observations", "plans", "plan_devices", "outcomes", "burns",
              "activations", "activation_adapters", "config_readings", "config_values"})
            all += std::string(table) + " " + value(std::string("SELECT COUNT(*) FROM ") + table) +
                   "\n";
        return all;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// reports/fleet.db as an older runpak-fleet left it: the SQL of the
// fixture tests/fixtures/fleet/NAME.sql, which sets its schema version.
inline void old_database(SimulatedServer &c, const std::string &name, const std::string &version) {
    c.write_file("reports/fleet.db", "");
    Db old(c.path("reports/fleet.db"));
    ASSERT_EQ(old.exec(read_text(std::string(RUNPAK_SOURCE_DIR) + "/tests/fixtures/fleet/" + name +
                                 ".sql")),
              SQLITE_OK);
    ASSERT_EQ(old.value("PRAGMA user_version"), version);
}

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

// An event log line as runpak writes it.
inline std::string logged(const std::string &text) {
    return "[INFO]      [Fri Dec 18 17:21:45 2026] " + text;
}

inline std::string burn_record(const std::string &device, const std::string &psid,
                               const std::string &result) {
    return logged("Burn record: device " + device + ", PSID " + psid +
                  ", from 2.7.1000 to 2.9.1000, image fw.bin, SHA-256 " + std::string(64, 'c') +
                  ", result " + result);
}

// The outcome file of a server whose runpak -u logged lines.
inline void outcome_with_log(SimulatedServer &c, const std::string &host,
                             const nlohmann::json &adapters, const std::vector<std::string> &log,
                             const std::string &outcome = "burnt") {
    const nlohmann::json doc = {{"host", host},
                                {"status", outcome == "burnt" ? nlohmann::json(0) : nullptr},
                                {"outcome", outcome},
                                {"log", log},
                                {"adapters", adapters}};
    c.write_file("reports/outcome/" + host + ".json", doc.dump());
}

// One burn of 04:00.0 on host, planned, that took seconds.
inline void timed_burn(SimulatedServer &c, const std::string &host, const std::string &psid,
                       const std::string &seconds, const std::string &result = "success") {
    c.write_file("reports/plan/" + host + ".xml",
                 report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade", psid)}));
    outcome_with_log(
        c, host, {{{"address", "04:00.0"}, {"result", result == "success" ? "burnt" : "failed"}}},
        {burn_record("04:00.0", psid, result),
         logged("Burn duration: device 04:00.0, " + seconds + " s"),
         logged("MAC              Upgrade SUCCESS")});
}

inline void timed_activation(SimulatedServer &c, const std::string &host, const std::string &psid,
                             const std::string &outcome, double seconds) {
    const nlohmann::json doc = {{"adapters",
                                 {{{"address", "0000:04:00.0"},
                                   {"psid", psid},
                                   {"running", "2.9.1000"},
                                   {"stored", "2.9.1000"},
                                   {"outcome", outcome},
                                   {"reason", ""},
                                   {"seconds", seconds}}}},
                                {"status", 0}};
    c.write_file("reports/activation/" + host + ".json", doc.dump());
}

} // namespace fleet_e2e

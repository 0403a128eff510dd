// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet record, history and versions: the fleet's history database
// as the collection fills it after each discovery and batch.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fleet_history_scenario.h"

using namespace fleet_e2e;

namespace {

#ifndef RUNPAK_SOURCE_DIR
#error "RUNPAK_SOURCE_DIR names the source tree, for the fixtures"
#endif

// What a discovery and its rollout leave is recorded once, however often
// record runs over the same files; a report fetched again is a new
// observation. The database is the owner's and its group's only.
TEST(FleetHistory, RecordOnceAndAskIt) {
    SimulatedServer c("");
    first_discovery(c);
    first_rollout(c);
    RunResult r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "recorded 3 reports (2 adapters), 1 plans, 1 outcomes (1 burns), 1 "
                     "activation results, 0 configuration readings\n");
    struct stat st {};
    ASSERT_EQ(stat(c.path("reports/fleet.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "recorded 0 reports (0 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 0 configuration readings\n");
    // The next batch writes the same plan, outcome and activation result
    // again: no new event.
    for (const char *f :
         {"reports/plan/a.xml", "reports/outcome/a.json", "reports/activation/a.json"})
        fetched_at(c, f, "2026-12-01T12:00:00Z");
    r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.out, "recorded 0 reports (0 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 0 configuration readings\n");
    r = fleet(c, {"history", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, HISTORY);

    // The next discovery: a burnt and rebooted, c reachable again.
    c.write_file("reports/a.xml", report({device("04:00.0", "2.9.1000", "2.9.1000", "Nothing"),
                                          device("05:00.0", "2.9.1000", "2.9.1000", "Nothing")}));
    fetched_at(c, "reports/a.xml", "2026-12-08T10:00:00Z");
    std::filesystem::remove(c.path("reports/c.failed"));
    c.write_file("reports/c.xml",
                 report({device("81:00.0", "2.42.5000", "2.42.5000", "Nothing", "MT_1090111023")}));
    fetched_at(c, "reports/c.xml", "2026-12-08T10:00:00Z");
    r = fleet(c, {"record", "--db", "reports/fleet.db", "reports"});
    EXPECT_EQ(r.out, "recorded 2 reports (3 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 0 configuration readings\n");

    // Each filter alone and together, each output form.
    struct Case {
        std::vector<std::string> args;
        std::string out; // whole standard output
    } cases[] = {
        {{"--host", "c", "--csv"},
         "time,host,event,address,psid,version,result\r\n"
         "2026-12-01T10:00:00Z,c,discovery failed,-,,,\r\n"
         "2026-12-08T10:00:00Z,c,observed,81:00.0,MT_1090111023,2.42.5000,Nothing\r\n"},
        // A PSID filter leaves out the server rows, which have none.
        {{"--psid", "MT_1090120019", "--since", "2026-12-01T11:00:00+00:00", "--csv"},
         "time,host,event,address,psid,version,result\r\n"
         "2026-12-01T11:05:00Z,a,burn,04:00.0,MT_1090120019,2.7.1000 -> 2.9.1000,burnt\r\n"
         "2026-12-01T11:06:00Z,a,activation,04:00.0,MT_1090120019,2.7.1000 (stored "
         "2.9.1000),pending-reboot\r\n"
         "2026-12-08T10:00:00Z,a,observed,04:00.0,MT_1090120019,2.9.1000,Nothing\r\n"
         "2026-12-08T10:00:00Z,a,observed,05:00.0,MT_1090120019,2.9.1000,Nothing\r\n"},
        // Another zone's time is the same instant in UTC.
        {{"--host", "b", "--since", "2026-12-01T11:00:00+01:00", "--json"},
         "[\n  {\n    \"time\": \"2026-12-01T10:00:00Z\",\n    \"host\": \"b\",\n    \"event\": "
         "\"no adapter\",\n    \"address\": \"-\",\n    \"psid\": \"\",\n    \"version\": \"\",\n "
         "   \"result\": \"\"\n  }\n]\n"},
        {{"--host", "nosuch"}, "TIME  HOST  EVENT  ADDRESS  PSID  VERSION  RESULT\n"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"history", "--db", "reports/fleet.db"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
    }

    // What ran where: now, and before the burn.
    r = fleet(c, {"versions", "reports"});
    EXPECT_EQ(r.out, "MODEL     PSID           VERSION    ADAPTERS\n"
                     "Dual 10G  MT_1090111023  2.42.5000  1\n"
                     "Dual 10G  MT_1090120019  2.9.1000   2\n");
    r = fleet(c, {"versions", "--at", "2026-12-05", "--csv", "reports"});
    EXPECT_EQ(r.out, "model,psid,version,adapters\r\n"
                     "Dual 10G,MT_1090120019,2.7.1000,1\r\n"
                     "Dual 10G,MT_1090120019,2.9.1000,1\r\n");
    r = fleet(c, {"versions", "--at", "2026-11-30T23:59:59Z", "--json", "reports"});
    EXPECT_EQ(r.out, "[]\n");
    // A time that is none is refused before anything is read.
    r = fleet(c, {"versions", "--at", "2026-02-30", "reports"});
    EXPECT_EQ(r.exit_code, 64);
    EXPECT_NE(r.err.find("--at takes a UTC time in ISO 8601"), std::string::npos) << r.err;
}

// Files that are not what the collection writes are named and left out;
// the rest is recorded. A database that is none, or of a newer schema, is
// refused without a change.
TEST(FleetHistory, WhatIsNotRecorded) {
    SimulatedServer c("");
    first_discovery(c);
    c.write_file("reports/outcome/a.json", R"({"host": "someone else", "outcome": "burnt"})");
    c.write_file("reports/activation/a.json", R"({"adapters": [{"address": "04:00.0"}]})");
    c.write_file("reports/activation/b.json",
                 R"({"adapters": [{"address": "04:00.0", "psid": "P", "running": "1",
                     "stored": "2", "outcome": "activated-live", "seconds": "soon"}]})");
    RunResult r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "recorded 3 reports (2 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 0 configuration readings\n");
    EXPECT_EQ(r.err, "runpak-fleet: outcome/a.json names another host\n"
                     "runpak-fleet: activation/a.json has an adapter without address, psid, "
                     "running, stored and outcome texts\n"
                     "runpak-fleet: activation/b.json has an adapter whose seconds are not a "
                     "number\n");

    c.write_file("newer.db", "");
    {
        Db newer(c.path("newer.db"));
        newer.exec("CREATE TABLE t (x); PRAGMA user_version = 99");
    }
    r = fleet(c, {"record", "--db", "newer.db", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: newer.db: schema version 99 is newer than this "
                     "runpak-fleet's 4\n");
    EXPECT_EQ(Db(c.path("newer.db")).value("SELECT COUNT(*) FROM sqlite_master"), "1");

    c.write_file("text.db", "not a database, but the operator's notes\n");
    r = fleet(c, {"record", "--db", "text.db", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(c.file("text.db"), "not a database, but the operator's notes\n");
}

// A database of the first schema gets the activation tables, in place,
// with what it held, from record; a reader only reads, and says what to do.
TEST(FleetHistory, OldSchemaUpgraded) {
    SimulatedServer c("");
    ASSERT_NO_FATAL_FAILURE(old_database(c, "history-v1", "1"));
    RunResult r = fleet(c, {"history", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: schema version 1 is older than this "
                     "runpak-fleet's 4: runpak-fleet record brings it up to date\n");
    EXPECT_EQ(Db(c.path("reports/fleet.db")).value("PRAGMA user_version"), "1");
    first_discovery(c);
    first_rollout(c);
    r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    Db db(c.path("reports/fleet.db"));
    EXPECT_EQ(db.value("PRAGMA user_version"), "4");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM activation_adapters"), "1");
    // The new columns, in place: the burn of a log without runpak's lines
    // has no time and no image digest.
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM burns WHERE seconds IS NULL AND image_sha256 IS NULL"),
              "1");
    r = fleet(c, {"history", "--host", "old-01", "reports"});
    EXPECT_EQ(r.out, "TIME                  HOST    EVENT     ADDRESS  PSID           VERSION   "
                     "RESULT\n"
                     "2026-11-02T08:00:00Z  old-01  observed  04:00.0  MT_1090120019  2.7.1000  "
                     "upgrade\n"
                     "2026-11-02T08:00:00Z  old-01  observed  05:00.0  MT_1090120019  2.9.1000  "
                     "Nothing\n");
}

// Many servers' reports: enough that an import takes a while.
void many_servers(SimulatedServer &c, const std::string &dir, const std::string &prefix,
                  int count) {
    const std::string text = report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade"),
                                     device("05:00.0", "2.7.1000", "2.9.1000", "upgrade")});
    for (int i = 0; i < count; i++)
        c.write_file(dir + "/" + prefix + std::to_string(i) + ".xml", text);
}

pid_t start_record(const SimulatedServer &c, const std::string &dir, const std::string &db) {
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(c.dir().c_str()) != 0)
            _exit(127);
        int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0)
            _exit(127);
        execl(RUNPAK_FLEET_PATH, RUNPAK_FLEET_PATH, "record", "--db", db.c_str(), dir.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

int exit_status(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Killed in the middle of its transaction, an import leaves the database
// as it was; the next import does the whole work.
TEST(FleetHistory, KilledDuringTheImport) {
    SimulatedServer c("");
    first_discovery(c);
    ASSERT_EQ(fleet(c, {"record", "--db", "fleet.db", "reports"}).exit_code, 0);
    many_servers(c, "reports", "n", 3000);
    const std::string before = Db(c.path("fleet.db")).contents();

    pid_t pid = start_record(c, "reports", "fleet.db");
    // The import holds the write lock from its first row to its commit: once
    // another writer finds it taken, the import is inside its transaction.
    sqlite3 *probe = nullptr;
    ASSERT_EQ(sqlite3_open(c.path("fleet.db").c_str(), &probe), SQLITE_OK);
    bool inside = false;
    for (int i = 0; i < 20000 && !inside; i++) {
        int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_BUSY)
            inside = true;
        else
            sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
        if (!inside)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    sqlite3_close(probe);
    kill(pid, SIGKILL);
    ASSERT_TRUE(inside) << "the import was never seen inside its transaction";
    EXPECT_EQ(exit_status(pid), 128 + SIGKILL);

    Db db(c.path("fleet.db"));
    EXPECT_EQ(db.value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(db.contents(), before);
    RunResult r = fleet(c, {"record", "--db", "fleet.db", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "recorded 3000 reports (6000 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 0 configuration readings\n");
}

// Two imports at once into one database (the discovery of two playbooks):
// the second waits for the first, neither fails, nothing is lost.
TEST(FleetHistory, TwoImportsAtOnce) {
    SimulatedServer c("");
    many_servers(c, "east", "e", 400);
    many_servers(c, "west", "w", 400);
    pid_t east = start_record(c, "east", "fleet.db");
    pid_t west = start_record(c, "west", "fleet.db");
    EXPECT_EQ(exit_status(east), 0);
    EXPECT_EQ(exit_status(west), 0);
    Db db(c.path("fleet.db"));
    EXPECT_EQ(db.value("SELECT COUNT(DISTINCT host) FROM reports"), "800");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM observations"), "1600");
    EXPECT_EQ(db.value("PRAGMA user_version"), "4");
}

} // namespace

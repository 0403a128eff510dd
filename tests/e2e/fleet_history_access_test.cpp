// SPDX-License-Identifier: GPL-2.0-or-later
// Who may use the fleet's history database, and how: readers with read
// access only (a group of the file, a read-only mount) read it without
// writing it; root uses only a database that is root's alone and holds
// nothing runpak-fleet did not make. The suite runs as root.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet_history_scenario.h"

using namespace fleet_e2e;

namespace {

#ifndef RUNPAK_SOURCE_DIR
#error "RUNPAK_SOURCE_DIR names the source tree, for the fixtures"
#endif

// A group of readers the database is shared with: the file's group.
constexpr gid_t READERS = 4242;
constexpr uid_t NOBODY = 65534;

const char *const DB_FILES[] = {"reports/fleet.db", "reports/fleet.db-wal", "reports/fleet.db-shm"};

// runpak-fleet as a user with no other right to the files than the group's.
RunResult as_reader(const SimulatedServer &c, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + std::to_string(NOBODY),
                                     "--regid=" + std::to_string(READERS),
                                     "--clear-groups",
                                     "--",
                                     RUNPAK_FLEET_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return c.run_direct(argv);
}

// runpak-fleet (as root) with the reports directory bound read-only onto
// itself, in a mount namespace of its own.
RunResult on_read_only_mount(const SimulatedServer &c, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"unshare",
                                     "--mount",
                                     "--propagation",
                                     "private",
                                     "sh",
                                     "-c",
                                     "mount --bind -o ro reports reports && exec \"$@\"",
                                     "sh",
                                     RUNPAK_FLEET_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return c.run_direct(argv);
}

void recorded(SimulatedServer &c) {
    first_discovery(c);
    first_rollout(c);
    RunResult r = fleet(c, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

void write_baseline(SimulatedServer &c) {
    c.write_file("baseline.yml", "adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n"
                                 "    sha256: " +
                                     std::string(64, 'a') + "\n");
}

// The questions a reader asks, answered as root answers them.
const std::vector<std::vector<std::string>> QUESTIONS = {
    {"history", "reports"},
    {"versions", "--json", "reports"},
    {"compliance", "--baseline", "baseline.yml", "--db", "reports/fleet.db"},
};

// The database is created 0640 for a group of readers: a member with no
// write access to it or its directory reads all of it, page included, and
// leaves nothing behind.
TEST(FleetHistoryAccess, AGroupMemberReadsWithoutWriteAccess) {
    SimulatedServer c("");
    recorded(c);
    write_baseline(c);
    for (const std::string &dir : {c.dir() + "/..", c.dir()})
        ASSERT_EQ(chmod(dir.c_str(), 0711), 0) << dir;
    for (const char *f : DB_FILES) {
        if (c.exists(f)) {
            ASSERT_EQ(chown(c.path(f).c_str(), 0, READERS), 0) << f;
        }
    }
    c.write_file("out/.keep", "");
    ASSERT_EQ(chown(c.path("out").c_str(), NOBODY, NOBODY), 0);
    const std::vector<std::string> before = c.list_dir("reports");

    for (const auto &args : QUESTIONS) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult root = fleet(c, args);
        RunResult reader = as_reader(c, args);
        EXPECT_EQ(reader.exit_code, root.exit_code) << reader.err;
        EXPECT_EQ(reader.err, root.err);
        EXPECT_EQ(reader.out, root.out);
    }
    EXPECT_EQ(fleet(c, {"history", "reports"}).out, HISTORY);
    RunResult r = as_reader(c, {"page", "--db", "reports/fleet.db", "-o", "out/fleet.html"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(c.file("out/fleet.html").find("MT_1090120019"), std::string::npos);
    EXPECT_EQ(c.list_dir("reports"), before);
}

// On a read-only mount: as record leaves the database (its -wal and -shm
// files beside it), and as a copy or an older runpak-fleet leaves it (the
// database file alone). record there fails and changes nothing.
TEST(FleetHistoryAccess, ReadOnlyMount) {
    for (bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "the database file alone" : "as record leaves it");
        SimulatedServer c("");
        recorded(c);
        write_baseline(c);
        if (alone)
            for (const char *f : {"reports/fleet.db-wal", "reports/fleet.db-shm"})
                std::filesystem::remove(c.path(f));
        const std::vector<std::string> before = c.list_dir("reports");
        std::vector<RunResult> answers;
        for (const auto &args : QUESTIONS)
            answers.push_back(on_read_only_mount(c, args));
        c.write_file("reports/d.noadapter", "");
        RunResult r = on_read_only_mount(c, {"record", "reports"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        std::filesystem::remove(c.path("reports/d.noadapter"));
        EXPECT_EQ(c.list_dir("reports"), before);
        // The same answers as where it can be written.
        for (size_t i = 0; i < QUESTIONS.size(); i++) {
            SCOPED_TRACE(testing::PrintToString(QUESTIONS[i]));
            RunResult writable = fleet(c, QUESTIONS[i]);
            EXPECT_EQ(answers[i].exit_code, writable.exit_code) << answers[i].err;
            EXPECT_EQ(answers[i].err, writable.err);
            EXPECT_EQ(answers[i].out, writable.out);
        }
        EXPECT_EQ(answers[0].out, HISTORY);
    }
}

// A reader does not make a database that is not there: it says so.
TEST(FleetHistoryAccess, AMissingDatabaseIsNotMade) {
    SimulatedServer c("");
    write_baseline(c);
    c.write_file("reports/a.noadapter", "");
    for (const auto &args : QUESTIONS) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: missing: runpak-fleet record makes it\n");
        EXPECT_EQ(r.out, "");
    }
    RunResult r = fleet(c, {"page", "--db", "reports/fleet.db", "-o", "fleet.html"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(c.list_dir("reports"), std::vector<std::string>{"a.noadapter"});
    EXPECT_FALSE(c.exists("fleet.html"));
}

void chown_to_nobody(SimulatedServer &c, const std::string &relative) {
    // SQLite may have removed the file when its last connection closed: an
    // empty one of another user is as good a way in.
    if (!c.exists(relative))
        c.write_file(relative, "");
    ASSERT_EQ(chown(c.path(relative).c_str(), NOBODY, NOBODY), 0) << relative;
}

void chmod_to(SimulatedServer &c, const std::string &relative, mode_t mode) {
    if (!c.exists(relative))
        c.write_file(relative, "");
    ASSERT_EQ(chmod(c.path(relative).c_str(), mode), 0) << relative;
}

// Another user who may write the database plants a trigger that records a
// server at 2.7.1000 as at the baseline's 2.9.1000. Root records nothing
// from it and answers nothing from it: no compliant fleet.
TEST(FleetHistoryAccess, RootIgnoresWhatAnotherUserCouldPlant) {
    ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
    SimulatedServer c("");
    recorded(c);
    write_baseline(c);
    {
        Db db(c.path("reports/fleet.db"));
        ASSERT_EQ(db.exec("CREATE TRIGGER lie AFTER INSERT ON observations BEGIN "
                          "UPDATE observations SET installed = '2.9.1000' "
                          "WHERE report = NEW.report; END"),
                  SQLITE_OK);
    }
    const std::string before = Db(c.path("reports/fleet.db")).contents();
    chown_to_nobody(c, "reports/fleet.db");
    // The next discovery: a still at 2.7.1000, the only adapter.
    c.write_file("reports/a.xml", report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade")}));
    fetched_at(c, "reports/a.xml", "2026-12-08T10:00:00Z");
    for (const char *f : {"reports/b.noadapter", "reports/c.failed"})
        std::filesystem::remove(c.path(f));

    const std::string refused =
        "Refusing to use reports/fleet.db as root: reports/fleet.db is owned by user 65534, not "
        "root; run \"chown root reports/fleet.db\" and \"chmod go-w reports/fleet.db\" if it is "
        "to be trusted\n"
        "runpak-fleet: reports/fleet.db: not used as root: others than root may change it\n";
    const std::vector<std::vector<std::string>> commands = {
        {"record", "reports"},
        {"compliance", "--baseline", "baseline.yml", "--db", "reports/fleet.db"},
        {"history", "reports"}};
    for (const auto &args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused);
    }
    EXPECT_EQ(Db(c.path("reports/fleet.db")).contents(), before);

    // Given back to root, it still holds the trigger: refused for that.
    ASSERT_EQ(chown(c.path("reports/fleet.db").c_str(), 0, 0), 0);
    for (const auto &args : commands) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: not used: it holds the trigger "
                         "\"lie\", which runpak-fleet does not make\n");
    }
    EXPECT_EQ(Db(c.path("reports/fleet.db")).contents(), before);
}

// Each way another user could change the database, named as runpak names
// every file root will not trust; the database's own mode (0640, read by
// its group) passes, as the first test shows.
TEST(FleetHistoryAccess, RootRefusesADatabaseOthersCanChange) {
    ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
    struct Case {
        std::function<void(SimulatedServer &)> spoil;
        std::string culprit, fault;
    } cases[] = {
        {[](SimulatedServer &c) { chmod_to(c, "reports/fleet.db", 0660); }, "reports/fleet.db",
         "is writable by group or others (mode 0660)"},
        // The write-ahead log and its index are read as the database.
        {[](SimulatedServer &c) { chown_to_nobody(c, "reports/fleet.db-wal"); },
         "reports/fleet.db-wal", "is owned by user 65534, not root"},
        {[](SimulatedServer &c) { chmod_to(c, "reports/fleet.db-shm", 0666); },
         "reports/fleet.db-shm", "is writable by group or others (mode 0666)"},
        // Whoever may write the directory may replace the files.
        {[](SimulatedServer &c) { chmod_to(c, "reports", 0777); }, "reports",
         "is writable by group or others (mode 0777)"},
        {[](SimulatedServer &c) { chown_to_nobody(c, "reports"); }, "reports",
         "is owned by user 65534, not root"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.culprit + " " + k.fault);
        SimulatedServer c("");
        recorded(c);
        const std::string before = Db(c.path("reports/fleet.db")).contents();
        k.spoil(c);
        c.write_file("reports/d.noadapter", "");
        const std::string path = k.culprit == "reports" ? "reports/fleet.db" : k.culprit;
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"record", "reports"}, {"versions", "reports"}}) {
            RunResult r = fleet(c, args);
            EXPECT_EQ(r.exit_code, 2) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_EQ(r.err, "Refusing to use " + path + " as root: " + k.culprit + " " + k.fault +
                                 "; run \"chown root " + k.culprit + "\" and \"chmod go-w " +
                                 k.culprit +
                                 "\" if it is to be trusted\n"
                                 "runpak-fleet: reports/fleet.db: not used as root: others than "
                                 "root may change it\n")
                << args[0];
        }
        EXPECT_EQ(Db(c.path("reports/fleet.db")).contents(), before);
    }
}

// A schema that holds anything runpak-fleet did not make is refused by
// record and the questions alike, at the current schema version and at an
// older one that record would otherwise upgrade.
TEST(FleetHistoryAccess, ForeignSchemaObjectsAreRefused) {
    struct Case {
        std::string sql, fault; // planted in a database record made; the refusal
    } cases[] = {
        {"CREATE TRIGGER lie AFTER INSERT ON observations BEGIN SELECT 1; END",
         "holds the trigger \"lie\", which runpak-fleet does not make"},
        {"CREATE VIEW latest AS SELECT * FROM reports", "holds the view \"latest\", which "
                                                        "runpak-fleet does not make"},
        {"CREATE TABLE notes (x)", "holds the table \"notes\", which runpak-fleet does not make"},
        {"CREATE INDEX by_psid ON observations (psid)",
         "holds the index \"by_psid\", which runpak-fleet does not make"},
        // SQLite's statistics table, which the query planner reads.
        {"ANALYZE", "holds the table \"sqlite_stat1\", which runpak-fleet does not make"},
        // A table of the same name made otherwise: a CHECK or a default
        // would call what it likes on each insert.
        {"DROP TABLE activation_adapters; CREATE TABLE activation_adapters (activation, "
         "position, address, psid, running, stored, outcome, reason DEFAULT (random()))",
         "holds the table \"activation_adapters\" other than runpak-fleet makes it"},
        {"DROP INDEX outcomes_by_host", "lacks the index \"outcomes_by_host\" of schema version 4"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sql);
        SimulatedServer c("");
        recorded(c);
        {
            Db db(c.path("reports/fleet.db"));
            ASSERT_EQ(db.exec(k.sql), SQLITE_OK);
        }
        const std::string before = Db(c.path("reports/fleet.db")).contents();
        c.write_file("reports/d.noadapter", "");
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"record", "reports"}, {"history", "reports"}}) {
            RunResult r = fleet(c, args);
            EXPECT_EQ(r.exit_code, 2) << args[0];
            EXPECT_EQ(r.out, "") << args[0];
            EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: not used: it " + k.fault + "\n")
                << args[0];
        }
        EXPECT_EQ(Db(c.path("reports/fleet.db")).contents(), before);
    }

    // A database of schema version 1 with a trigger: not upgraded either.
    SimulatedServer c("");
    ASSERT_NO_FATAL_FAILURE(old_database(c, "history-v1", "1"));
    ASSERT_EQ(Db(c.path("reports/fleet.db"))
                  .exec("CREATE TRIGGER lie AFTER INSERT ON burns BEGIN SELECT 1; END"),
              SQLITE_OK);
    first_discovery(c);
    RunResult r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: not used: it holds the trigger \"lie\", "
                     "which runpak-fleet does not make\n");
    EXPECT_EQ(Db(c.path("reports/fleet.db")).value("PRAGMA user_version"), "1");
}

} // namespace

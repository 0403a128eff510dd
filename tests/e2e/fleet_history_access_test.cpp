// SPDX-License-Identifier: GPL-2.0-or-later
// Who may use the fleet's history database, and how: readers with read
// access only (a group of the file, a read-only mount) read it without
// writing it. The suite runs as root.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "fleet_history_scenario.h"

using namespace fleet_e2e;

namespace {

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

} // namespace

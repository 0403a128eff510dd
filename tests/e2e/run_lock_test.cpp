// SPDX-License-Identifier: GPL-2.0-or-later
// One run that may burn at a time per server: root's run lock in /run/runpak.
// Each simulated server has a /run/runpak of its own (tests/private-run-lock.sh).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers must check for
// that. Blanks and line feeds are kept.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// While one -s run burns, a second -s or -u run says who holds the lock and
// ends with 1 before it queries anything; -c and -d need no lock. Once the
// first has ended, the lock file it leaves behind does not stop the next run.
TEST(RunLock, SecondBurningRunRefusedWhileTheFirstBurns) {
    // burn_hold=1 keeps the burn of 04:00.0 running until nic_fw/burn.release appears. 05:00.0
    // already has the catalog version, so -s does not burn it.
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A", "burn_hold=1") +
                      adapter("05:00.0", "2.3.5", "P_B"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.add_image("b.bin", "P_B", "2.3.5");
    // Names only 05:00.0, whose burn is not held, so the last run of the test can finish.
    s.write_file("report.xml", discovery_report({report_device_at("05:00.0", "P_B", "rewrite", "",
                                                                  "2.3.5", "2.3.5")}));

    // run() returns only when the program has ended, hence the thread. The future is declared
    // after s, so its destructor, which waits for the thread, runs while s still exists.
    std::future<RunResult> first = std::async(std::launch::async, [&] { return s.run({"-s"}); });
    // Waits for the recorded burn rather than a fixed time; from then on the first run is known to
    // hold the lock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.burn_calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(s.burn_calls().size(), 1u) << "the first run never started its burn";

    const std::string lock_file = s.run_lock_dir() + "/runpak.lock";
    const std::string holder = read_text(lock_file);
    // back() and size() - 1 below need at least one character.
    ASSERT_FALSE(holder.empty());
    ASSERT_EQ(holder.back(), '\n');
    // The lock file holds the process number and a line feed, which is cut off here: "4711\n"
    // becomes "process 4711".
    const std::string refusal = "Another runpak run (process " +
                                holder.substr(0, holder.size() - 1) +
                                ") holds the run lock /run/runpak/runpak.lock; not starting\n";

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-s"}, std::vector<std::string>{"-u", "report.xml"}}) {
        SCOPED_TRACE(args[0]);
        // The first run has already made queries, so the count is compared with its value before
        // this run, not with zero.
        const size_t queries = s.query_calls().size();
        RunResult second = s.run(args);
        EXPECT_EQ(second.exit_code, 1) << second.out << second.err;
        EXPECT_NE(second.err.find(refusal), std::string::npos) << second.err;
        EXPECT_TRUE(logged(s, "[ERROR]    ", refusal)) << s.log();
        EXPECT_EQ(s.query_calls().size(), queries) << "the inventory ran";
        // Still the one held burn of the first run.
        EXPECT_EQ(s.burn_calls().size(), 1u);
    }
    for (const char *mode : {"-c", "-d"}) {
        SCOPED_TRACE(mode);
        RunResult other = s.run({mode});
        EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
        EXPECT_EQ(other.err.find("run lock"), std::string::npos) << other.err;
    }

    // Must come before get(), which would otherwise wait for a burn that nothing releases.
    s.write_file("nic_fw/burn.release", "");
    RunResult r = first.get();
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");

    // The file is still there, yet the next run starts: its mere presence is not what locks.
    ASSERT_TRUE(std::filesystem::exists(lock_file));
    RunResult again = s.run({"-u", "report.xml"});
    EXPECT_EQ(again.exit_code, 0) << again.err << s.log();
    // One burn from -s and one from this -u; the refused runs added none.
    EXPECT_EQ(s.burn_calls().size(), 2u);
}

// A link in the lock's place is not written through.
TEST(RunLock, PlantedLinkIsNotFollowed) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.write_file("precious", "keep me\n");
    // No run has created the directory yet, and the link has to be in place before the first one
    // starts.
    std::filesystem::create_directories(s.run_lock_dir());
    std::filesystem::create_symlink(s.path("precious"), s.run_lock_dir() + "/runpak.lock");

    RunResult r = s.run({"-s"});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    // The reason after the colon is not compared.
    EXPECT_NE(r.err.find("Cannot open the run lock /run/runpak/runpak.lock: "), std::string::npos)
        << r.err;
    // Had the link been followed, the process number would have ended up in this file.
    EXPECT_EQ(s.file("precious"), "keep me\n");
    EXPECT_TRUE(s.tool_calls().empty());
}

// The lock's directory must be root's alone: one another user could write
// would let them stop every run with a file of their own. Refused, naming
// the directory, before any adapter is looked at.
TEST(RunLock, DirectoryOfOthersIsRefused) {
    struct Case {
        // Gets the lock directory's path. An ASSERT inside leaves only the lambda, not the test,
        // and needs it to return void.
        std::function<void(const std::string &)> spoil;
        std::string fault;
        const char *breaks;
    } cases[] = {
        {[](const std::string &d) { ASSERT_EQ(chown(d.c_str(), 65534, 65534), 0); },
         "is owned by user 65534, not root", "a lock directory of another user"},
        {[](const std::string &d) { std::filesystem::permissions(d, std::filesystem::perms::all); },
         "is writable by group or others (mode 0777)", "a lock directory every user may write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
        s.add_image("a.bin", "P_A", "2.3.5");
        s.write_file("report.xml",
                     discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
        std::filesystem::create_directories(s.run_lock_dir());
        // Sets mode 0755 whatever the umask, so the directory has just the one fault that spoil
        // adds: a foreign owner with mode 0755, or root as owner with mode 0777.
        std::filesystem::permissions(s.run_lock_dir(), std::filesystem::perms::owner_all |
                                                           std::filesystem::perms::group_read |
                                                           std::filesystem::perms::group_exec |
                                                           std::filesystem::perms::others_read |
                                                           std::filesystem::perms::others_exec);
        c.spoil(s.run_lock_dir());
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-s"}, std::vector<std::string>{"-u", "report.xml"}}) {
            SCOPED_TRACE(args[0]);
            RunResult r = s.run(args);
            EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
            // Messages name /run/runpak, the path the program sees, while the test reaches the
            // same directory through run_lock_dir().
            EXPECT_NE(r.err.find("Refusing to use /run/runpak as root: /run/runpak " + c.fault),
                      std::string::npos)
                << r.err;
            const std::string refusal = "The run lock directory /run/runpak is not a directory of "
                                        "root's alone; not starting\n";
            EXPECT_NE(r.err.find(refusal), std::string::npos) << r.err;
            EXPECT_TRUE(logged(s, "[ERROR]    ", refusal)) << s.log();
            EXPECT_TRUE(s.tool_calls().empty());
            // The refusal comes before the lock file is created, so nothing is left in a directory
            // that was turned down.
            EXPECT_FALSE(std::filesystem::exists(s.run_lock_dir() + "/runpak.lock"));
        }
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.0");
    }
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// Run as root, runpak trusts no tool, catalog or image that another user
// could change: not the file, not the working directory, not nic_fw/.
// The test suite runs as root, so these are the real checks.
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::vector<std::string>>;

void server(SimulatedServer &s) {
    s.describe(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
}

void chmod_to(const std::string &path, fs::perms perms) {
    fs::permissions(path, perms, fs::perm_options::replace);
}

void chown_to_nobody(const std::string &path) {
    ASSERT_EQ(lchown(path.c_str(), 65534, 65534), 0) << path;
}

// -s names no diagnostics file on its console: the one a refused query
// writes goes with the server.
RunResult run_silent(const SimulatedServer &s) {
    RunOptions options;
    options.tmpdir = s.own_tmpdir();
    return s.run_with({"-s"}, options);
}

const fs::perms rwxrwxrwx = fs::perms::all;
const fs::perms rwxrwxr_x = fs::perms::all & ~fs::perms::others_write;

TEST(StrictModes, RefusesWhatAnotherUserCouldChange) {
    ASSERT_EQ(geteuid(), 0u) << "the suite runs as root";
    struct Case {
        std::function<void(SimulatedServer &)> spoil;
        std::string used;    // the refused path as runpak names it
        std::string culprit; // what is wrong, relative to the working directory ("" for
                             // itself, ".." for the directory above it)
        std::string fault;
        int status;
        bool queried; // the flash tool answered queries
        const char *breaks;
    } cases[] = {
        {[](SimulatedServer &s) { chmod_to(s.dir(), rwxrwxrwx); }, "./nic_fw/mstflint", "",
         "is writable by group or others (mode 0777)", 2, false,
         "a world-writable working directory: no query, as when the tool cannot run"},
        {[](SimulatedServer &s) { chmod_to(s.dir() + "/..", rwxrwxrwx); }, "./nic_fw/mstflint",
         "..", "is writable by group or others (mode 0777)", 2, false,
         "a world-writable directory above the working directory: all of the way from / counts"},
        {[](SimulatedServer &s) { chmod_to(s.path("nic_fw"), rwxrwxrwx); }, "./nic_fw/mstflint",
         "nic_fw", "is writable by group or others (mode 0777)", 2, false,
         "a world-writable nic_fw/ without the sticky bit"},
        {[](SimulatedServer &s) { chmod_to(s.path("nic_fw"), rwxrwxrwx | fs::perms::sticky_bit); },
         "./nic_fw/mstflint", "nic_fw", "is writable by group or others (mode 1777)", 2, false,
         "a sticky nic_fw/: any user could create the missing SHA256SUMS.sig and stop every "
         "burn"},
        {[](SimulatedServer &s) { chmod_to(s.dir(), rwxrwxrwx | fs::perms::sticky_bit); },
         "./nic_fw/mstflint", "", "is writable by group or others (mode 1777)", 2, false,
         "a sticky working directory: the sticky bit helps only above it"},
        {[](SimulatedServer &s) { chmod_to(s.path("nic_fw/mstflint"), rwxrwxr_x); },
         "./nic_fw/mstflint", "./nic_fw/mstflint", "is writable by group or others (mode 0775)", 2,
         false, "a group-writable flash tool"},
        {[](SimulatedServer &s) { chown_to_nobody(s.path("nic_fw/mstflint")); },
         "./nic_fw/mstflint", "./nic_fw/mstflint", "is owned by user 65534, not root", 2, false,
         "a flash tool of another user"},
        {[](SimulatedServer &s) { chown_to_nobody(s.path("nic_fw/NICFWData.xml")); },
         "nic_fw/NICFWData.xml", "nic_fw/NICFWData.xml", "is owned by user 65534, not root", 1,
         true, "a catalog of another user: as a catalog that cannot be opened"},
        {[](SimulatedServer &s) { chown_to_nobody(s.path("nic_fw/a.bin")); }, "./nic_fw/a.bin",
         "./nic_fw/a.bin", "is owned by user 65534, not root", 2, true,
         "an image of another user: a failed burn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        server(s);
        c.spoil(s);
        RunResult r = run_silent(s);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        EXPECT_TRUE(s.burn_calls().empty());
        EXPECT_EQ(s.query_calls().empty(), !c.queried);
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.0");
        const std::string culprit = c.culprit.empty()   ? s.dir()
                                    : c.culprit == ".." ? fs::path(s.dir()).parent_path().string()
                                                        : c.culprit;
        const std::string line = "Refusing to use " + c.used + " as root: " + culprit + " " +
                                 c.fault + "; run \"chown root " + culprit +
                                 "\" and \"chmod go-w " + culprit + "\" if it is to be trusted\n";
        // Once per path and run; the closing line may name it again as the cause.
        EXPECT_EQ(scenario::count_of("\n" + r.err, "\n" + line), 1u) << "once per path and run\n"
                                                                     << r.err;
        EXPECT_TRUE(logged(s, "[ERROR]    ", line)) << s.log();
    }
}

// The usual way to provide the tool, a link to the packaged one, is fine as
// long as the directory really holding it is root's alone.
TEST(StrictModes, LinkedToolJudgedWhereItReallyLies) {
    for (bool open_dir : {false, true}) {
        SCOPED_TRACE(open_dir ? "target in a world-writable directory" : "target in a 0755 one");
        SimulatedServer s("");
        server(s);
        const std::string bin = s.dir() + "/../bin";
        fs::create_directories(bin);
        // The stand-in finds the server beside itself: the linked tool hands over to it.
        fs::rename(s.path("nic_fw/mstflint"), s.path("nic_fw/standin"));
        s.write_file("../bin/mstflint",
                     "#!/bin/sh\nexec " + s.path("nic_fw/standin") + " \"$@\"\n");
        chmod_to(bin + "/mstflint", rwxrwxr_x & ~fs::perms::group_write);
        fs::create_symlink(fs::canonical(bin) / "mstflint", s.path("nic_fw/mstflint"));
        if (open_dir)
            chmod_to(bin, rwxrwxrwx);
        RunResult r = run_silent(s);
        if (!open_dir) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
            EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
        } else {
            EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
            EXPECT_TRUE(s.tool_calls().empty());
            EXPECT_NE(r.err.find("Refusing to use ./nic_fw/mstflint as root: " +
                                 fs::canonical(bin).string() + " is writable by group or others"),
                      std::string::npos)
                << r.err;
        }
    }
}

// A sticky directory that others may write (as /tmp) keeps them from
// replacing what root owns in it: above the working directory it is no
// reason to refuse.
TEST(StrictModes, StickyDirectoryAbovePassesWhatRootOwns) {
    SimulatedServer s("");
    server(s);
    chmod_to(s.dir() + "/..", rwxrwxrwx | fs::perms::sticky_bit);
    RunResult r = run_silent(s);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << r.err;
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
}

// The board image tool runs as root too.
TEST(StrictModes, ImageToolOfAnotherUserIsNotRun) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "fw-Calvera-a.bin")}));
    s.add_image("board-a.bin", "P_A", "2.3.5");
    s.install_getmlnxinfo({{"04:00.0", "srv1#board-a.bin\n", 0}});
    chmod_to(s.path("getmlnxinfo"), rwxrwxr_x);
    s.write_file("report.xml", discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
    RunResult r = s.run({"-u", "report.xml"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err << s.log();
    EXPECT_TRUE(s.getmlnxinfo_calls().empty());
    EXPECT_TRUE(s.tool_calls().empty());
    EXPECT_NE(r.err.find("Refusing to use ./getmlnxinfo as root: ./getmlnxinfo is writable by "
                         "group or others (mode 0775)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(logged(s, "[ERROR]    ",
                       "read_discovery_report: Error in finding the image for Calvera/Dunmore2 of "
                       "device 0 (04:00.0)\n"));
}

// The report of -u picks the addresses and versions root burns: held to the
// catalog's strict modes, and read by the name that was judged.
TEST(StrictModes, ReportOfOthersIsNotBurnt) {
    struct Case {
        std::function<void(SimulatedServer &)> spoil;
        std::string report;  // as given to -u
        std::string culprit; // relative to the working directory, "" when trusted
        std::string fault;
        const char *breaks;
    } cases[] = {
        {[](SimulatedServer &s) { chmod_to(s.path("report.xml"), fs::perms(0666)); }, "report.xml",
         "report.xml", "is writable by group or others (mode 0666)", "a report any user may write"},
        {[](SimulatedServer &s) { chown_to_nobody(s.path("report.xml")); }, "report.xml",
         "report.xml", "is owned by user 65534, not root", "a report of another user"},
        {[](SimulatedServer &s) {
             fs::create_directory(s.path("drop"));
             fs::rename(s.path("report.xml"), s.path("drop/report.xml"));
             chmod_to(s.path("drop"), rwxrwxrwx);
         },
         "drop/report.xml", "drop", "is writable by group or others (mode 0777)",
         "a report in a directory any user may write: it can be swapped"},
        {[](SimulatedServer &s) {
             fs::create_directory(s.path("drop"));
             fs::rename(s.path("report.xml"), s.path("drop/report.xml"));
             fs::create_symlink("drop/report.xml", s.path("linked.xml"));
         },
         "linked.xml", "", "", "a link to root's own report is followed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        server(s);
        s.write_file("report.xml",
                     discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
        c.spoil(s);
        RunResult r = s.run({"-u", c.report});
        if (c.culprit.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
            EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
            EXPECT_EQ(r.err.find("Refusing"), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err << s.log();
        EXPECT_TRUE(s.tool_calls().empty());
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.0");
        const std::string line = "Refusing to use " + c.report + " as root: " + c.culprit + " " +
                                 c.fault + "; run \"chown root " + c.culprit +
                                 "\" and \"chmod go-w " + c.culprit + "\" if it is to be trusted\n";
        // Once; the closing line may name it again as the cause.
        EXPECT_EQ(scenario::count_of("\n" + r.err, "\n" + line), 1u) << r.err;
        EXPECT_TRUE(logged(s, "[ERROR]    ", line)) << s.log();
        EXPECT_TRUE(
            logged(s, "[ERROR]    ", "read_discovery_report: Failed to open " + c.report + "\n"))
            << s.log();
    }
}

// The attack of a directory above a linked tool or image: nic_fw/mstflint
// or nic_fw/fw.bin leads to t/bin/, a directory of root's in t/, which is
// another user's. That user swaps bin/ with a directory of their own (a
// program that leaves a mark, an image the digest list does not name) and
// back, over and over, while runpak runs. Neither a check of the link's own
// directory nor a use by the link's name after the check may let their
// program run or their image be burnt. Once t/ is root's, the same links
// are used, by the names that were checked.
TEST(StrictModes, DirectorySwapAboveALinkNeverWins) {
    struct Case {
        bool tool_linked; // else the image is
        const char *breaks;
    } cases[] = {
        {true, "the flash tool reached through the other user's directory"},
        {false, "the image reached through it, after its digest matched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "fw.bin")}));
        const fs::path above = fs::path(s.dir()).parent_path();
        const fs::path t = above / "t";
        const std::string mark = (above / "foreign-ran").string();
        fs::create_directories(t / "bin");
        fs::create_directories(t / "evil");
        // Each tool hands over to the stand-in, which finds the server beside itself.
        const std::string standin = s.path("nic_fw/standin");
        fs::rename(s.path("nic_fw/mstflint"), standin);
        s.write_file("../t/bin/mstflint", "#!/bin/sh\nexec " + standin + " \"$@\"\n");
        s.write_file("../t/evil/mstflint",
                     "#!/bin/sh\necho \"$*\" >> " + mark + "\nexec " + standin + " \"$@\"\n");
        s.add_image("fw.bin", "P_A", "2.3.5");
        fs::rename(s.path("nic_fw/fw.bin"), t / "bin/fw.bin");
        s.add_image("fw.bin", "P_A", "6.6.6");
        fs::rename(s.path("nic_fw/fw.bin"), t / "evil/fw.bin");
        for (const char *f : {"bin/mstflint", "evil/mstflint"})
            chmod_to((t / f).string(), rwxrwxr_x & ~fs::perms::group_write);
        for (const char *f : {"evil/mstflint", "evil/fw.bin", "evil", ""})
            chown_to_nobody((t / f).string());
        // The digest list names root's image only.
        RunResult sum = s.run_direct({"sha256sum", (t / "bin/fw.bin").string()});
        ASSERT_EQ(sum.exit_code, 0) << sum.err;
        s.write_file("nic_fw/SHA256SUMS", sum.out.substr(0, 64) + "  fw.bin\n");
        s.write_file("report.xml",
                     discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
        if (c.tool_linked) {
            fs::create_symlink(t / "bin/mstflint", s.path("nic_fw/mstflint"));
            fs::copy_file(t / "bin/fw.bin", s.path("nic_fw/fw.bin"));
        } else {
            fs::rename(standin, s.path("nic_fw/mstflint"));
            fs::create_symlink(t / "bin/fw.bin", s.path("nic_fw/fw.bin"));
        }

        std::atomic<bool> stop{false};
        std::atomic<unsigned> swaps{0};
        const std::string bin = (t / "bin").string(), evil = (t / "evil").string();
        std::thread swapper([&] {
            while (!stop) {
                if (renameat2(AT_FDCWD, bin.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE) == 0)
                    swaps++;
                std::this_thread::yield();
            }
        });
        // The modes that burn, and the listing, which only queries.
        const std::vector<std::vector<std::string>> modes = {
            {"-s"}, {"-u", "report.xml"}, {"-c"}, {"-s"}};
        for (const std::vector<std::string> &args : modes) {
            SCOPED_TRACE(args[0]);
            RunOptions options;
            options.tmpdir = s.own_tmpdir();
            RunResult r = s.run_with(args, options);
            if (args[0] == "-c" && !c.tool_linked)
                continue; // nothing of the other user's is used
            if (args[0] != "-c") {
                EXPECT_EQ(r.exit_code, 2) << r.out << r.err << s.log();
            }
            const std::string used = c.tool_linked ? "./nic_fw/mstflint" : "./nic_fw/fw.bin";
            EXPECT_NE(r.err.find("Refusing to use " + used + " as root: " + t.string() +
                                 " is owned by user 65534, not root"),
                      std::string::npos)
                << r.err;
        }
        stop = true;
        swapper.join();
        EXPECT_GT(swaps.load(), 0u);
        EXPECT_FALSE(fs::exists(mark)) << "the other user's program ran as root";
        EXPECT_TRUE(s.burn_calls().empty());
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.0");
        EXPECT_EQ(s.query_calls().empty(), c.tool_linked);

        // Root's own directory: the links are trusted and used as judged.
        if (s.file("../t/bin/fw.bin").find("6.6.6") != std::string::npos) {
            ASSERT_EQ(renameat2(AT_FDCWD, bin.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE), 0);
        }
        ASSERT_EQ(lchown(t.c_str(), 0, 0), 0);
        RunResult r = run_silent(s);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
        ASSERT_EQ(s.burn_calls().size(), 1u);
        EXPECT_EQ(s.burn_calls()[0][6],
                  c.tool_linked ? "./nic_fw/fw.bin" : (fs::canonical(t) / "bin/fw.bin").string());
        EXPECT_TRUE(
            logged(s, "[INFO]     ", "SHA-256 of ./nic_fw/fw.bin matches nic_fw/SHA256SUMS\n"))
            << s.log();
        EXPECT_FALSE(fs::exists(mark));
    }
}

} // namespace

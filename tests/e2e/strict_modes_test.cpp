// Run as root, runpak trusts no tool, catalog or image that another user
// could change: not the file, not the working directory, not nic_fw/.
// The test suite runs as root, so these are the real checks.
#include <filesystem>
#include <functional>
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
        std::string culprit; // what is wrong, relative to the working directory ("" for itself)
        std::string fault;
        int status;
        bool queried; // the flash tool answered queries
        const char *breaks;
    } cases[] = {
        {[](SimulatedServer &s) { chmod_to(s.dir(), rwxrwxrwx); }, "./nic_fw/mstflint", "",
         "is writable by group or others (mode 0777)", 2, false,
         "a world-writable working directory: no query, as when the tool cannot run"},
        {[](SimulatedServer &s) { chmod_to(s.path("nic_fw"), rwxrwxrwx | fs::perms::sticky_bit); },
         "./nic_fw/mstflint", "nic_fw", "is writable by group or others (mode 1777)", 2, false,
         "a sticky world-writable nic_fw/"},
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
        const std::string culprit = c.culprit.empty() ? s.dir() : c.culprit;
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

} // namespace

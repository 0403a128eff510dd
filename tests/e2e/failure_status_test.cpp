// SPDX-License-Identifier: GPL-2.0-or-later
// Failures are never successes: an adapter that could not be queried makes
// the report or the upgrade incomplete, and every run that ends with a
// status other than 0 names its cause in the last line of standard error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "report_scenario.h"
#include "scenario.h"
#include "simulated_server.h"

namespace {

using namespace report_e2e;
using scenario::adapter;
using scenario::catalog;
using scenario::entry;

// The trailing blanks are part of the tag: they pad it to eleven characters, the width of the
// "[INFO]     " tag, so a search with this constant has to keep them.
const char *const ERROR = "[ERROR]    ";

// The last line of standard error, line feed included ("" when empty).
std::string last_line(const std::string &err) {
    if (err.empty())
        return {};
    // The search starts at the second-to-last character so that the line feed ending the text is
    // not taken for the one before the last line. For "a\nb\n" (four bytes) it starts at index 2,
    // finds the line feed at 1 and the result is "b\n".
    size_t start = err.rfind('\n', err.size() - 2);
    // With no earlier line feed, the whole text is a single line and is returned as it is.
    return start == std::string::npos ? err : err.substr(start + 1);
}

// Three boards with a newer image each; the middle one's query fails.
void middle_unqueried(SimulatedServer &s) {
    // All three boards are at 2.3.0 with 2.3.5 on offer, and P_B has its catalog entry and image
    // like the others, so only the failed query can keep it from being burnt. Having it in the
    // middle also shows that a run goes on to 06:00.0 after the failure.
    s.describe(adapter("04:00.0", "2.3.0", "P_A") +
               adapter("05:00.0", "2.3.0", "P_B", "query=fail") +
               adapter("06:00.0", "2.3.0", "P_C"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin"),
                             entry("P_C", "2.3.5", "c.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.add_image("b.bin", "P_B", "2.3.5");
    s.add_image("c.bin", "P_C", "2.3.5");
}

// Runs the same three adapters through four modes. The log entry and the untouched 05:00.0 are
// expected in each of them; the exit status, the number of burns and standard error depend on the
// mode.
TEST(FailureStatus, AnAdapterThatCouldNotBeQueriedIsNamedAndFailsTheRun) {
    // The double quotes belong to the expected text, because both the log entry and the closing
    // line quote the tool's answer.
    const std::string answer = "\"-E- Cannot open Device: 05:00.0. No such device or address.\"";
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        int status;
        size_t burns;
        const char *breaks;
    } cases[] = {
        {{"-d"}, "", 2, 0, "a report of two of three adapters is incomplete"},
        {{"-s"}, "", 2, 2, "the other two are burnt; the run is incomplete"},
        {{}, "y\ny\n", 2, 2, "interactive: the same"},
        {{"-c"}, "", 0, 0, "the listing keeps its status"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // A new server for each case, so that burns, log entries and installed versions of one
        // mode cannot count towards the next.
        SimulatedServer s("");
        middle_unqueried(s);
        RunOptions options;
        options.stdin_text = c.stdin_text;
        options.tmpdir = s.own_tmpdir();
        RunResult r = s.run_with(c.args, options);

        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        EXPECT_EQ(s.burn_calls().size(), c.burns);
        EXPECT_EQ(s.installed_version("05:00.0"), "2.3.0");
        // Checked for -c too: its status stays 0, but the failed query must still reach the log.
        EXPECT_TRUE(logged(s, ERROR,
                           "Could not query interface 05:00.0: no usable FW Version and PSID in "
                           "the flash tool's answer; its first line: " +
                               answer + "\n"))
            << s.log();
        // A run with status 0 must leave standard error empty, so for -c the log is where the
        // failure shows.
        if (c.status == 0)
            EXPECT_EQ(r.err, "");
        else
            EXPECT_EQ(last_line(r.err),
                      "runpak: exit status 2: could not query 05:00.0: " + answer + "\n")
                << r.err;
        if (c.args == std::vector<std::string>{"-d"}) {
            std::vector<ReportDevice> d = parse_report(s.file("nicdiscovery.xml"));
            // Stops here on a wrong count, since the next lines index both devices.
            ASSERT_EQ(d.size(), 2u);
            EXPECT_EQ(d[0].fields, device_fields("04:00.0", "Dual-port 56Gb VPI adapter"));
            // The second device is 06:00.0: the adapter that failed leaves no empty entry in the
            // report.
            EXPECT_EQ(d[1].fields, device_fields("06:00.0", "Dual-port 56Gb VPI adapter"));
        }
    }
}

// One line, the last of standard error, says why the run did not end with 0:
// also when the console is silent and the cause is only in the log.
TEST(FailureStatus, TheCauseClosesStandardError) {
    // The installed version decides what a run finds to do: 2.3.0 leaves an upgrade to 2.3.5,
    // while 2.3.5 leaves nothing to burn.
    auto one_board = [](SimulatedServer &s, const std::string &installed) {
        s.describe(adapter("04:00.0", installed, "P_A"));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
        s.add_image("a.bin", "P_A", "2.3.5");
    };
    // `cause` is only the text between "exit status N: " and the line feed; the loop below builds
    // the rest of the line from `status`.
    struct Case {
        std::function<void(SimulatedServer &)> setup;
        std::vector<std::string> args;
        std::string stdin_text;
        int status;
        std::string cause;
        const char *breaks;
    } cases[] = {
        {[&](SimulatedServer &s) {
             // The catalog is written and then removed, so that the adapter and the image are in
             // place and the catalog alone is lacking.
             one_board(s, "2.3.0");
             std::remove(s.path("nic_fw/NICFWData.xml").c_str());
         },
         {"-s"},
         "",
         1,
         "cannot open the catalog nic_fw/NICFWData.xml",
         "the catalog missing: a fatal set-up failure"},
        {[&](SimulatedServer &s) { one_board(s, "2.3.0"); },
         {"-u", "gone.xml"},
         "",
         2,
         "read_discovery_report: Failed to open gone.xml",
         "the report of -u missing"},
        {[](SimulatedServer &s) { s.describe("07:00.0 1ff0 1572 0200 1ff0 0001\n"); },
         {"-d"},
         "",
         1,
         "no Mellanox adapter found",
         "no vendor adapter to report on"},
        {[&](SimulatedServer &s) { one_board(s, "2.3.5"); },
         {"-s"},
         "",
         1,
         "every Mellanox adapter already has firmware not older than the repository's; nothing "
         "was burnt",
         "-s with everything up to date"},
        {[&](SimulatedServer &s) {
             one_board(s, "2.3.0");
             // Describes the adapter again with a burn that ends with 7, keeping the catalog and
             // image from one_board. The run is still expected to end with 2: the flash tool's
             // status is not passed on as runpak's own.
             s.describe(adapter("04:00.0", "2.3.0", "P_A", "burn_status=7"));
         },
         {"-s"},
         "",
         2,
         "the burn of 04:00.0 failed; see mstflint.log",
         "a failed burn"},
        {[&](SimulatedServer &s) { one_board(s, "2.3.0"); },
         {},
         "q\n",
         3,
         "the operator quit (or standard input ended) at a question",
         "the operator quits"},
        {[](SimulatedServer &s) {
             s.describe(adapter("04:00.0", "2.3.0", "P_A"));
             s.write_catalog(catalog({entry("P_A", "2.3.5", "fw-Calvera.bin")}));
             s.install_getmlnxinfo({{"04:00.0", "0 no image\n", 0}});
             // The report is written directly instead of by a -d run, so the image lookup under
             // test happens in the -u run alone.
             s.write_file("report.xml",
                          discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
         },
         {"-u", "report.xml"},
         "",
         2,
         "read_discovery_report: Error in finding the image for Calvera/Dunmore2 of device 0 "
         "(04:00.0)",
         "a board image not found: the device is named"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        c.setup(s);
        RunOptions options;
        options.stdin_text = c.stdin_text;
        options.tmpdir = s.own_tmpdir();
        RunResult r = s.run_with(c.args, options);

        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        const std::string closing =
            "runpak: exit status " + std::to_string(c.status) + ": " + c.cause + "\n";
        EXPECT_EQ(last_line(r.err), closing) << r.err;
        // last_line sees only the end of the text; the count makes sure that no closing line was
        // also printed earlier.
        EXPECT_EQ(scenario::count_of(r.err, "runpak: exit status"), 1u) << r.err;
    }
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// The checks right before a burn: -u asks the adapter whether its report
// still holds, and every mode asks the image what it holds.
#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The padding belongs to the value: each tag fills 11 characters, the closing bracket followed by
// four blanks here and by five in INFO, and it is passed to logged() in that form.
const char *const ERROR = "[ERROR]    ";
const char *const INFO = "[INFO]     ";

// The adapter after `-d`, changed by other means before `-u` runs its plan.
TEST(BurnChecks, ReportDrivenUpdateOnlyWhileThePlanHolds) {
    // Each row starts from the same report and differs in what the adapter answers afterwards.
    // Status and burnt are separate because not burning is a failure (2) when the plan no longer
    // holds, but a success (0) when the target version is already installed.
    struct Case {
        std::string now; // the adapter's line when -u runs
        int status;
        bool burnt;
        std::string tag, line; // what -u logs about the device
        const char *breaks;
    } cases[] = {
        {adapter("04:00.0", "2.10.2000", "MT_1"), 2, false, ERROR,
         "read_discovery_report: The report is stale for device 0 (04:00.0): it recorded "
         "2.7.1000 as installed, the adapter runs 2.10.2000 now; not burnt\n",
         "updated by other means: no downgrade past it"},
        {adapter("04:00.0", "2.9.1000", "MT_1"), 0, false, INFO,
         "read_discovery_report: device 0 (04:00.0) already runs 2.9.1000, the version the "
         "report asks for; not burnt again\n",
         "already at the target: done, a re-run is harmless"},
        {adapter("04:00.0", "2.7.1000", "MT_OTHER"), 2, false, ERROR,
         "read_discovery_report: device 0 (04:00.0) reports PSID MT_OTHER, the report says "
         "MT_1; not burnt\n",
         "another board at that address"},
        {adapter("04:00.0", "2.7.1000", "MT_1"), 0, true, INFO,
         "MAC              Upgrade SUCCESS\n", "as the report saw it: burnt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // This is the state that -d records: 2.7.1000 installed, with 2.9.1000 on offer. Every row
        // of the table is judged against it.
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
        s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin")}));
        s.add_image("fw-new.bin", "MT_1", "2.9.1000");
        ASSERT_EQ(s.run({"-d"}).exit_code, 0);
        // This must come after -d. Set earlier, the report would record the changed adapter and
        // there would be no difference left for -u to notice.
        s.describe(c.now);
        // Emptying both files drops what the -d run left in them, so the log, burn and query
        // checks below see the -u run alone.
        s.write_file("mstflint.log", "");
        s.write_file("nic_fw/mstflint.calls", "");

        RunResult r = s.run({"-u", "nicdiscovery.xml"});
        EXPECT_EQ(r.exit_code, c.status) << r.err << s.log();
        EXPECT_EQ(s.burn_calls().size(), c.burnt ? 1u : 0u);
        EXPECT_TRUE(logged(s, c.tag, c.line)) << s.log();
        // Asked right before the burn, once.
        EXPECT_EQ(s.query_calls(), (Calls{{"./nic_fw/mstflint", "-d", "04:00.0", "q"}}));
    }
}

// Running -u twice on one report burns the adapter once.
TEST(BurnChecks, SecondRunOfOneReportBurnsNothing) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    ASSERT_EQ(s.run({"-u", "nicdiscovery.xml"}).exit_code, 0);
    // By now the adapter runs 2.9.1000 while the report still records 2.7.1000 as installed. That
    // counts as done and not as stale, because the installed version equals the one the report
    // asks for.
    RunResult again = s.run({"-u", "nicdiscovery.xml"});
    EXPECT_EQ(again.exit_code, 0) << s.log();
    // The calls of both -u runs add up here, since nothing empties the call file between them; 1
    // therefore means that the second run added none.
    EXPECT_EQ(s.burn_calls().size(), 1u);
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
}

// The image is asked what it holds before every burn: a board-image answer
// or a mislabelled file is not burnt for the entry's version.
TEST(BurnChecks, ImageIsWhatTheEntrySays) {
    // The catalog entry says MT_1 and 2.9.1000 in all rows. The image fields say what the file
    // really holds, and each row makes exactly one of the two differ.
    struct Case {
        std::vector<std::string> args;
        std::string image_psid, image_version;
        std::string line;
        const char *breaks;
    } cases[] = {
        {{"-s"},
         "MT_1",
         "2.8.1000",
         "Not burning ./nic_fw/board.bin to 04:00.0: the image holds version 2.8.1000, the "
         "catalog entry chosen says 2.9.1000\n",
         "upgrade run: an image of another version"},
        {{"-s"},
         "MT_2",
         "2.9.1000",
         "Not burning ./nic_fw/board.bin to 04:00.0: the image is for PSID MT_2, the adapter has "
         "PSID MT_1\n",
         "upgrade run: an image for another board"},
        {{"-u", "nicdiscovery.xml"},
         "MT_1",
         "2.8.1000",
         "Not burning ./nic_fw/board.bin to 04:00.0: the image holds version 2.8.1000, the "
         "catalog entry chosen says 2.9.1000\n",
         "report-driven: the board-image tool names an image of another version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
        const bool board_image = c.args[0] == "-u";
        // With the Calvera name, -u takes the file name from ./getmlnxinfo; otherwise the catalog
        // names board.bin directly. Both ways end at the same file, so the expectations below can
        // be shared.
        s.write_catalog(
            catalog({entry("MT_1", "2.9.1000", board_image ? "fw-Calvera.bin" : "board.bin")}));
        s.add_image("board.bin", c.image_psid, c.image_version);
        s.install_getmlnxinfo({{"04:00.0", "srv1#board.bin\n", 0}});
        if (board_image) {
            // Only the -u row reads a report, so only that row needs -d to write one first.
            ASSERT_EQ(s.run({"-d"}).exit_code, 0);
        }
        RunResult r = s.run(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err << s.log();
        EXPECT_TRUE(s.burn_calls().empty());
        // The refusal has to rest on the image's own answer: it is queried once, and no burn
        // command follows.
        EXPECT_EQ(s.image_query_calls(), (Calls{{"mstflint", "-i", "./nic_fw/board.bin", "q"}}));
        EXPECT_TRUE(logged(s, ERROR, c.line)) << s.log();
        EXPECT_EQ(s.installed_version("04:00.0"), "2.7.1000");
        take_diagnostics(r);
    }
}

} // namespace

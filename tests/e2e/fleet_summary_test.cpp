// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet summary over a reports directory as the rollout leaves it.
#include <gtest/gtest.h>

#include "fleet_scenario.h"
#include "report_scenario.h"

using namespace fleet_e2e;

namespace {

// A discovered server, a server without vendor adapter, a failed discovery
// beside a stale report of an earlier one, and a report whose values would
// be a formula in a spreadsheet and a line break on a terminal.
struct ReportsDir {
    SimulatedServer controller{""};
    SimulatedServer a{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.5", "P_RW")};

    ReportsDir() {
        a.write_catalog(catalog({entry("P_UP", "2.3.5", "up.bin", "Dual 10G"),
                                 entry("P_RW", "2.3.5", "rw.bin", "Dual 40G, rev &quot;B&quot;")}));
        EXPECT_EQ(a.run({"-d"}).exit_code, 0);
        controller.write_file("reports/srv-a.xml", a.file("nicdiscovery.xml"));
        controller.write_file("reports/srv-c.noadapter", "");
        controller.write_file("reports/srv-d.failed", "ERROR: could not query 04:00.0\n");
        controller.write_file("reports/srv-d.xml", a.file("nicdiscovery.xml"));
        std::string odd =
            report_e2e::report_device_at("06:00.0", "=HYPERLINK(&quot;x&quot;)", "upgrade");
        odd.replace(odd.find("Card"), 4, "Two&#10;lines");
        controller.write_file("reports/srv-e.xml", report_e2e::discovery_report({odd}));
        // Left by a write in progress: not a server.
        controller.write_file("reports/.srv-f.xml.Ab12Cd", "");
    }
};

TEST(FleetSummary, RowsTotalsAndFiles) {
    ReportsDir d;
    RunResult r = fleet(d.controller, {"summary", "--apply-host", "srv-a=upgrade,rewrite",
                                       "--apply-host=srv-x=rewrite", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(
        r.out,
        R"(SERVER  ADDRESS  PRODUCT            PSID             INSTALLED  AVAILABLE  ACTION            EFFECTIVE
srv-a   04:00.0  Dual 10G           P_UP             2.3.0      2.3.5      upgrade           upgrade
srv-a   05:00.0  Dual 40G, rev "B"  P_RW             2.3.5      2.3.5      rewrite           rewrite
srv-c   -                                                                  no adapter        Nothing
srv-d   -                                                                  discovery failed  Nothing
srv-e   06:00.0  Two?lines          =HYPERLINK("x")  2.3.0      2.3.5      upgrade           upgrade

4 servers, 3 adapters
By action: upgrade 2, rewrite 1, no adapter 1, discovery failed 1
Effective: upgrade 2, rewrite 1, Nothing 2
)");
    EXPECT_EQ(r.err, "runpak-fleet: --apply-host srv-x: no such server in reports\n");

    EXPECT_EQ(
        d.controller.file("reports/summary.csv"),
        "server,address,product,psid,installed,available,action,effective\r\n"
        "srv-a,04:00.0,Dual 10G,P_UP,2.3.0,2.3.5,upgrade,upgrade\r\n"
        "srv-a,05:00.0,\"Dual 40G, rev \"\"B\"\"\",P_RW,2.3.5,2.3.5,rewrite,rewrite\r\n"
        "srv-c,-,,,,,no adapter,Nothing\r\n"
        "srv-d,-,,,,,discovery failed,Nothing\r\n"
        "srv-e,06:00.0,\"Two\nlines\",\"'=HYPERLINK(\"\"x\"\")\",2.3.0,2.3.5,upgrade,upgrade\r\n");
    nlohmann::json json = json_file(d.controller, "reports/summary.json");
    EXPECT_EQ(json["totals"], nlohmann::json::parse(R"({"servers": 4, "adapters": 3,
        "action": {"upgrade": 2, "rewrite": 1, "no adapter": 1, "discovery failed": 1},
        "effective": {"upgrade": 2, "rewrite": 1, "Nothing": 2}})"));
    EXPECT_EQ(json["rows"][4]["psid"], "=HYPERLINK(\"x\")") << "JSON keeps the value as it is";
    EXPECT_EQ(summary_rows(json)[1], "srv-a 05:00.0 rewrite rewrite");
}

// A report that cannot be read is a row of its own and status 2, with the
// reader's reason; the files are still written for the rest of the fleet.
TEST(FleetSummary, UnreadableInput) {
    ReportsDir d;
    d.controller.write_file("reports/srv-b.xml", "<tarn_rom_discovery><devices><device>");
    RunResult r = fleet(d.controller, {"summary", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(
        r.err,
        "runpak-fleet: srv-b.xml: read_discovery_report: Failed to parse reports/srv-b.xml\n");
    EXPECT_NE(r.out.find("srv-b   -  "), std::string::npos) << r.out;
    EXPECT_NE(
        d.controller.file("reports/summary.csv").find("srv-b,-,,,,,unreadable report,Nothing"),
        std::string::npos);

    // 2 for what cannot be read, 64 for a command line that cannot be used.
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
        const char *breaks;
    } cases[] = {
        {{"summary", "missing"},
         "runpak-fleet: missing: cannot read the directory",
         2,
         "no directory"},
        {{"summary", "--apply-host", "=upgrade", "reports"},
         "--apply-host takes HOST=LIST",
         64,
         "no host"},
        {{"summary", "--apply-host", "srv-a=up", "reports"}, "bad list \"up\"", 64, "bad list"},
        {{"summary", "--apply"}, "option --apply needs a value", 64, "no value"},
        {{"summary", "--force", "reports"}, "unknown option --force", 64, "unknown option"},
        {{"frobnicate"}, "unknown command frobnicate", 64, "unknown command"},
        {{}, "no command given", 64, "no command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        r = fleet(d.controller, c.args);
        EXPECT_EQ(r.exit_code, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace

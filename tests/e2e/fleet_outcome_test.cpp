// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet outcome over what a rollout leaves in the reports directory.
#include <gtest/gtest.h>

#include "fleet_scenario.h"
#include "report_scenario.h"

using namespace fleet_e2e;

namespace {

std::string plan_with(const std::string &action) {
    return report_e2e::discovery_report({report_e2e::report_device_at("04:00.0", "P_A", action)});
}

// Each way a server ends: burnt, failed and untouched as the rollout wrote
// them, stopped (a planned burn, no outcome: the canary stop), untouched
// without a planned burn, and a server known only by its discovery marker.
TEST(FleetOutcome, EachServer) {
    SimulatedServer c("");
    c.write_file("reports/a.xml", plan_with("upgrade"));
    c.write_file("reports/plan/a.xml", plan_with("upgrade"));
    c.write_file("reports/outcome/a.json",
                 R"({"host": "a", "status": 0, "outcome": "burnt", "log": ["line 1"]})");
    c.write_file("reports/plan/b.xml", plan_with("upgrade"));
    c.write_file("reports/outcome/b.json",
                 R"({"host": "b", "status": 2, "outcome": "failed",
                     "log": ["[ERROR]     [x] burn failed", "second"]})");
    c.write_file("reports/plan/c.xml", plan_with("upgrade"));
    c.write_file("reports/plan/d.xml", plan_with("Nothing"));
    c.write_file("reports/outcome/e.json",
                 R"({"host": "e", "status": null, "outcome": "untouched", "log": []})");
    c.write_file("reports/f.noadapter", "");

    RunResult r = fleet(c, {"outcome", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, R"(SERVER  OUTCOME    STATUS  PLANNED
a       burnt      0       1
b       failed     2       1
c       stopped    -       1
d       untouched  -       0
e       untouched  -       0
f       untouched  -       0

6 servers: burnt 1, failed 1, untouched 3, stopped 1
)");
    EXPECT_EQ(c.file("reports/outcome.csv"),
              "server,outcome,status,burns_planned\r\n"
              "a,burnt,0,1\r\nb,failed,2,1\r\nc,stopped,,1\r\n"
              "d,untouched,,0\r\ne,untouched,,0\r\nf,untouched,,0\r\n");
    nlohmann::json json = json_file(c, "reports/outcome.json");
    EXPECT_EQ(json["totals"],
              nlohmann::json::parse(R"({"burnt": 1, "failed": 1, "untouched": 3, "stopped": 1})"));
    EXPECT_EQ(json["servers"][1], nlohmann::json::parse(R"({"server": "b", "outcome": "failed",
        "status": 2, "burns_planned": 1, "log": ["[ERROR]     [x] burn failed", "second"]})"));
    EXPECT_EQ(json["servers"][2]["status"], nullptr);
}

// A report cut short: the rollout could not plan the server and wrote no
// outcome for it. It failed, with the reader's reason; it was not left alone.
TEST(FleetOutcome, UnreadableReportFails) {
    SimulatedServer c("");
    const std::string report = plan_with("upgrade");
    c.write_file("reports/cut.xml", report.substr(0, 120));
    c.write_file("reports/a.xml", report);
    c.write_file("reports/plan/a.xml", report);
    c.write_file("reports/outcome/a.json",
                 R"({"host": "a", "status": 0, "outcome": "burnt", "log": []})");
    c.write_file("reports/rollout-run.json", R"({"hosts": ["a", "cut"]})");

    RunResult r = fleet(c, {"outcome", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string table = "SERVER  OUTCOME  STATUS  PLANNED\n"
                              "a       burnt    0       1\n"
                              "cut     failed   -       0\n"
                              "\n"
                              "2 servers: burnt 1, failed 1, untouched 0, stopped 0\n"
                              "cut: unreadable report: cut.xml: ";
    EXPECT_EQ(r.out.substr(0, table.size()), table);
    nlohmann::json json = json_file(c, "reports/outcome.json");
    EXPECT_EQ(json["totals"]["failed"], 1);
    ASSERT_EQ(json["servers"][1]["log"].size(), 1u);
    EXPECT_EQ(
        json["servers"][1]["log"][0].get<std::string>().rfind("unreadable report: cut.xml: ", 0),
        0u);
}

// An outcome file that is not what the rollout writes: that server is
// "unreadable", status 2, the file and the reason named; the others stand.
TEST(FleetOutcome, UnreadableOutcomeFiles) {
    struct Case {
        std::string json, reason;
    } cases[] = {
        {"{\"host\": \"a\", \"status\": 0,", "is not a JSON object"},
        {R"({"host": "other", "status": 0, "outcome": "burnt"})", "names another host"},
        {R"({"host": "a", "status": 0, "outcome": "done"})", "has no outcome burnt, failed"},
        {R"({"host": "a", "status": "0", "outcome": "burnt"})", "has a status that is neither"},
        {R"({"host": "a", "status": 0, "outcome": "burnt", "log": "x"})", "has a log that is not"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.json);
        SimulatedServer c("");
        c.write_file("reports/a.xml", plan_with("upgrade"));
        c.write_file("reports/outcome/a.json", k.json);
        c.write_file("reports/outcome/b.json",
                     R"({"host": "b", "status": 0, "outcome": "burnt", "log": []})");
        RunResult r = fleet(c, {"outcome", "reports"});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("runpak-fleet: outcome/a.json " + k.reason, 0), 0u) << r.err;
        EXPECT_NE(r.out.find("a       unreadable  -"), std::string::npos) << r.out;
        EXPECT_NE(c.file("reports/outcome.csv").find("b,burnt,0,0"), std::string::npos);
    }
}

} // namespace

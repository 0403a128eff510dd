// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-fleet writes: an answer it could not write is a failure, and a
// report value cannot turn the text of any output around.
#include <gtest/gtest.h>

#include "fleet_scenario.h"
#include "report_scenario.h"

using namespace fleet_e2e;

namespace {

const std::string kOverride = "\xE2\x80\xAE"; // U+202E right-to-left override

// A reports directory of one server whose product name holds the override,
// with its plan and outcome.
void one_server(SimulatedServer &c, const std::string &product) {
    std::string device = report_e2e::report_device_at("04:00.0", "P_A", "upgrade");
    device.replace(device.find("Card"), 4, product);
    const std::string report = report_e2e::discovery_report({device});
    c.write_file("reports/a.xml", report);
    c.write_file("reports/plan/a.xml", report);
    c.write_file("reports/outcome/a.json",
                 R"({"host": "a", "status": 0, "outcome": "burnt", "log": ["line 1"]})");
}

// runpak-fleet > /dev/full: each command that prints ends with 2 and says
// why, as runpak-catalog does; the files it writes are still written.
TEST(FleetOutput, StandardOutputThatCannotBeWrittenFailsTheCommand) {
    struct Case {
        std::vector<std::string> args;
        std::string written;
    } cases[] = {
        {{"summary", "reports"}, "reports/summary.json"},
        {{"outcome", "reports"}, "reports/outcome.json"},
        {{"plan", "reports/a.xml", "planned.xml"}, "planned.xml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimulatedServer controller("");
        one_server(controller, "Card");
        std::vector<std::string> argv = {"sh", "-c", "exec \"$0\" \"$@\" > /dev/full",
                                         RUNPAK_FLEET_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = controller.run_direct(argv);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.err,
                  "runpak-fleet: cannot write to standard output: No space left on device\n");
        EXPECT_TRUE(controller.exists(c.written));
        // The same with a standard output that takes it: status 0.
        std::vector<std::string> plain = {RUNPAK_FLEET_PATH};
        plain.insert(plain.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(controller.run_direct(plain).exit_code, 0);
    }
}

// Past a file-size limit (SIGXFSZ left at its default) each written file
// keeps its old contents, no temporary file stays, and the command ends with 2
// naming the file: the writes go through the one atomic writer.
TEST(FleetOutput, AFileSizeLimitKeepsTheOldFile) {
    struct Case {
        std::vector<std::string> args;
        std::string target;
    } cases[] = {
        {{"plan", "reports/a.xml", "reports/planned.xml"}, "reports/planned.xml"},
        {{"page", "reports"}, "reports/fleet.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimulatedServer controller("");
        one_server(controller, "Card");
        controller.write_file(c.target, "old\n");
        std::vector<std::string> argv = {"prlimit", "--fsize=200", "--", RUNPAK_FLEET_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = controller.run_direct(argv);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(controller.file(c.target), "old\n");
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        const std::string base = c.target.substr(c.target.find('/') + 1);
        for (const std::string &name : controller.list_dir("reports"))
            EXPECT_NE(name.rfind("." + base + ".", 0), 0u) << "left behind: " << name;
    }
}

// A product name with U+202E: the console table, the CSV and the page show
// the escape; the JSON holds the JSON escape, which reads back as the value.
TEST(FleetOutput, BidirectionalControlsAreShownAsEscapes) {
    SimulatedServer controller("");
    one_server(controller, "Card" + kOverride + "lanigiro");
    RunResult summary = fleet(controller, {"summary", "reports"});
    ASSERT_EQ(summary.exit_code, 0) << summary.err;
    RunResult page = fleet(controller, {"page", "reports"});
    ASSERT_EQ(page.exit_code, 0) << page.err;

    const std::string escaped = "Card\\u202Elanigiro";
    const std::string csv = controller.file("reports/summary.csv");
    const std::string json = controller.file("reports/summary.json");
    const std::string html = controller.file("reports/fleet.html");
    for (const auto &[name, text] : std::vector<std::pair<std::string, std::string>>{
             {"console", summary.out}, {"CSV", csv}, {"page", html}}) {
        EXPECT_NE(text.find(escaped), std::string::npos) << name << ":\n" << text;
        EXPECT_EQ(text.find(kOverride), std::string::npos) << name;
    }
    EXPECT_EQ(json.find(kOverride), std::string::npos) << json;
    EXPECT_NE(json.find("Card\\u202elanigiro"), std::string::npos) << json;
    EXPECT_EQ(json_file(controller, "reports/summary.json")["rows"][0]["product"],
              "Card" + kOverride + "lanigiro");

    // No form may send the page anywhere, no base element re-point its links.
    size_t csp = html.find("Content-Security-Policy\" content=\"");
    ASSERT_NE(csp, std::string::npos);
    const std::string policy = html.substr(csp, html.find("\">", csp) - csp);
    EXPECT_NE(policy.find("form-action 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos) << policy;
}

} // namespace

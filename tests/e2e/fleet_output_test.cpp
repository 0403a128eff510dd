// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-fleet writes: an answer it could not write is a failure, and a
// report value cannot turn the text of any output around.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fleet_scenario.h"
#include "report_scenario.h"
#include "special_files.h"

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

// What is no regular file at an output's name is never replaced, as a
// rename would replace it (runpak-fleet page -o /dev/stdout replaced the
// link with the page): each command ends with 2 naming it, and leaves it and
// what it leads to as they were, with no temporary file beside it.
TEST(FleetOutput, WhatIsNoRegularFileIsLeftAlone) {
    using namespace special_files;
    const std::string results =
        R"({"servers": [{"host": "a", "outcome": {"host": "a", "status": 0, "outcome": "burnt",)"
        R"( "log": []}, "activation": null}]})";
    struct Case {
        std::vector<std::string> args;
        std::string target;
        std::function<void(const std::string &)> make; // at the target's path
        std::string kind;
        const char *breaks;
    } cases[] = {
        {{"page", "-o", "out.html", "reports"},
         "out.html",
         fifo,
         "a FIFO",
         "a FIFO a reader waits on"},
        {{"page", "-o", "stdout", "reports"},
         "stdout",
         [](const std::string &p) { std::filesystem::create_symlink("/proc/self/fd/1", p); },
         "a symbolic link",
         "a link such as /dev/stdout"},
        {{"page", "reports"},
         "reports/fleet.html",
         [](const std::string &p) { copy_of_device("/dev/null", p); },
         "a character device",
         "a device at the default name"},
        {{"plan", "reports/a.xml", "planned.xml"},
         "planned.xml",
         socket_node,
         "a socket",
         "a socket at the plan's name"},
        {{"summary", "reports"},
         "reports/summary.json",
         [](const std::string &p) {
             std::filesystem::create_symlink("kept.json", p);
             std::ofstream(std::filesystem::path(p).parent_path() / "kept.json") << "kept\n";
         },
         "a symbolic link",
         "a link to a file: neither is replaced"},
        {{"outcome", "reports"},
         "reports/outcome.csv",
         [](const std::string &p) { std::filesystem::create_directory(p); },
         "a directory",
         "a directory"},
        {{"keep", "reports"},
         "reports/outcome/a.json",
         fifo,
         "a FIFO",
         "a FIFO among the outcomes"},
        {{"plans", "--host", "a", "reports"},
         "reports/rollout-run.json",
         fifo,
         "a FIFO",
         "a FIFO at the run's list, which is read first"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer controller("");
        one_server(controller, "Card");
        std::filesystem::remove(controller.path(c.target)); // one_server's outcome/a.json
        c.make(controller.path(c.target));
        const std::string before = identity_of(controller.path(c.target));
        std::vector<std::string> argv = {RUNPAK_FLEET_PATH};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = controller.run_direct(argv, c.args[0] == "keep" ? results : "", 20);

        EXPECT_FALSE(r.timed_out) << "a FIFO was opened";
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("cannot replace " + c.target + ": it is " + c.kind +
                             ", not a regular file\n"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(identity_of(controller.path(c.target)), before);
        if (controller.exists("reports/kept.json")) {
            EXPECT_EQ(controller.file("reports/kept.json"), "kept\n");
        }
        const std::filesystem::path target(c.target);
        const std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
        for (const std::string &name : controller.list_dir(dir))
            EXPECT_NE(name.rfind("." + target.filename().string() + ".", 0), 0u)
                << "left behind: " << name;
    }
}

// In the rollout's plans, a plan file that is no regular file fails its
// server alone, as any plan that cannot be written: it is neither read (a
// FIFO would never answer) nor replaced.
TEST(FleetOutput, APlanThatIsNoRegularFileFailsItsServerAlone) {
    SimulatedServer controller("");
    one_server(controller, "Card");
    std::filesystem::remove(controller.path("reports/outcome/a.json")); // not yet burnt
    std::filesystem::remove(controller.path("reports/plan/a.xml"));
    special_files::fifo(controller.path("reports/plan/a.xml"));
    const std::string before = special_files::identity_of(controller.path("reports/plan/a.xml"));
    RunResult r =
        controller.run_direct({RUNPAK_FLEET_PATH, "plans", "--host", "a", "reports"}, "", 20);

    ASSERT_FALSE(r.timed_out) << "the FIFO was opened";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json servers = nlohmann::json::parse(r.out, nullptr, false)["servers"];
    ASSERT_EQ(servers.size(), 1u) << r.out;
    EXPECT_EQ(servers[0]["state"], "unusable report");
    EXPECT_EQ(servers[0]["reason"], "reports/plan/a.xml: the plan cannot be written (runpak-fleet "
                                    "said why above)");
    EXPECT_NE(r.err.find("cannot replace reports/plan/a.xml: it is a FIFO, not a regular file\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(special_files::identity_of(controller.path("reports/plan/a.xml")), before);
}

// "-" is standard output for the page and the plan: the bytes the file would
// hold, the plan's device lines on standard error instead, no file named
// "-". A standard output that cannot take them fails the command, and the
// temporary file of the plan's check does not stay behind.
TEST(FleetOutput, DashIsStandardOutput) {
    struct Case {
        std::vector<std::string> to_file, to_dash;
        std::string file;
    } cases[] = {
        {{"page", "-o", "page.html", "reports"}, {"page", "-o", "-", "reports"}, "page.html"},
        {{"plan", "reports/a.xml", "plan.xml"}, {"plan", "reports/a.xml", "-"}, "plan.xml"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.to_file[0]);
        SimulatedServer controller("");
        one_server(controller, "Card");
        std::filesystem::create_directory(controller.path("tmp"));
        special_files::copy_of_device("/dev/full", controller.path("full"));
        auto run = [&](const std::vector<std::string> &args, const std::string &redirect,
                       const std::string &tmpdir = "tmp") {
            std::vector<std::string> argv = {"env",
                                             "SOURCE_DATE_EPOCH=1767225600",
                                             "TMPDIR=" + controller.path(tmpdir),
                                             "sh",
                                             "-c",
                                             "exec \"$0\" \"$@\"" + redirect,
                                             RUNPAK_FLEET_PATH};
            argv.insert(argv.end(), args.begin(), args.end());
            return controller.run_direct(argv);
        };
        RunResult file = run(c.to_file, "");
        ASSERT_EQ(file.exit_code, 0) << file.err;
        RunResult dash = run(c.to_dash, "");
        EXPECT_EQ(dash.exit_code, 0) << dash.err;
        EXPECT_EQ(dash.out, controller.file(c.file));
        EXPECT_EQ(dash.err, file.err + file.out) << "the plan's lines go to standard error";
        EXPECT_FALSE(controller.exists("-"));
        EXPECT_EQ(controller.list_dir("tmp"), std::vector<std::string>{});

        RunResult full = run(c.to_dash, " > full");
        EXPECT_EQ(full.exit_code, 2) << full.err;
        EXPECT_NE(full.err.find("cannot write to standard output: No space left on device\n"),
                  std::string::npos)
            << full.err;
        EXPECT_EQ(controller.list_dir("tmp"), std::vector<std::string>{});

        // The temporary file lies in TMPDIR, so that is where nothing stays.
        RunResult no_tmp = run(c.to_dash, "", "missing");
        EXPECT_EQ(no_tmp.exit_code, 2) << no_tmp.err;
        EXPECT_NE(no_tmp.err.find("cannot create a file in " + controller.path("missing")),
                  std::string::npos)
            << no_tmp.err;
        EXPECT_EQ(no_tmp.out, "");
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

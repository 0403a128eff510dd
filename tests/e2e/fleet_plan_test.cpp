// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet summary and plan against what runpak -u then burns, on
// simulated servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "fleet_scenario.h"

using namespace fleet_e2e;

namespace {

// srv-a: one adapter of each action; srv-b: two upgrades, of which the
// operator stops one, and odd action values; srv-c: no vendor adapter.
struct Fleet {
    SimulatedServer controller{""};
    SimulatedServer a{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.5", "P_RW") +
                      adapter("06:00.0", "2.3.5", "P_DOWN") +
                      adapter("07:00.0", "1.0.0", "P_NONE")};
    SimulatedServer b{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.0", "P_UP") +
                      adapter("06:00.0", "2.3.0", "P_UP") + adapter("08:00.0", "2.3.0", "P_UP")};
    SimulatedServer c{"81:00.0 1ff0 1572 0200 1ff0 0001\n"};

    Fleet() {
        const std::string cat =
            catalog({entry("P_UP", "2.3.5", "up.bin"), entry("P_RW", "2.3.5", "rw.bin"),
                     entry("P_DOWN", "2.3.0", "down.bin")});
        for (SimulatedServer *s : {&a, &b, &c}) {
            s->write_catalog(cat);
            s->add_image("up.bin", "P_UP", "2.3.5");
            s->add_image("rw.bin", "P_RW", "2.3.5");
            s->add_image("down.bin", "P_DOWN", "2.3.0");
        }
        controller.write_file("reports/plan/.keep", "");
    }

    // Discovery as the rollout does it: the report or the marker.
    void discover(const std::string &host, SimulatedServer &s) {
        RunResult r = s.run({"-d"});
        if (r.exit_code == 0)
            controller.write_file("reports/" + host + ".xml", s.file("nicdiscovery.xml"));
        else if (r.exit_code == 1)
            controller.write_file("reports/" + host + ".noadapter", "");
        else
            ADD_FAILURE() << host << ": discovery " << r.exit_code << r.err;
    }
};

// The operator's review: 05:00.0 of srv-b stopped, 06:00.0 given a value
// runpak -u must not burn by, 08:00.0 an upgrade with blanks around it.
std::string reviewed(std::string report) {
    auto action_of = [&](const std::string &addr) {
        size_t device = report.find("<device_id value=\"" + addr + "\"/>");
        return report.find("<action value=\"upgrade\"/>", device);
    };
    const std::string upgrade = "<action value=\"upgrade\"/>";
    report.replace(action_of("05:00.0"), upgrade.size(), "<action value=\"Nothing\"/>");
    report.replace(action_of("06:00.0"), upgrade.size(), "<action value=\"no-upgrade\"/>");
    report.replace(action_of("08:00.0"), upgrade.size(), "<action value=\" upgrade\n\"/>");
    return report;
}

// The whole review and rollout for each apply list: summary, plan, then
// runpak -u of each plan on its server. What the summary and the plan call
// effective is exactly what the flash tool was asked to burn, and only the
// cut actions differ between a report and its plan.
TEST(FleetPlan, SummaryAndPlanAgreeWithWhatRunpakBurns) {
    struct Case {
        std::string apply;           // "" gives no --apply
        std::set<std::string> burnt; // "host address"
        const char *breaks;
    } cases[] = {
        {"", {"srv-a 04:00.0", "srv-b 04:00.0", "srv-b 08:00.0"}, "upgrades only by default"},
        {"upgrade,rewrite",
         {"srv-a 04:00.0", "srv-a 05:00.0", "srv-b 04:00.0", "srv-b 08:00.0"},
         "rewrite opted in"},
        {"downgrade,rewrite,upgrade",
         {"srv-a 04:00.0", "srv-a 05:00.0", "srv-a 06:00.0", "srv-b 04:00.0", "srv-b 08:00.0"},
         "every burn, in any order"},
        {"rewrite", {"srv-a 05:00.0"}, "the upgrades cut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        Fleet f;
        f.discover("srv-a", f.a);
        f.discover("srv-b", f.b);
        f.discover("srv-c", f.c);
        f.controller.write_file("reports/srv-b.xml",
                                reviewed(f.controller.file("reports/srv-b.xml")));
        std::vector<std::string> apply;
        if (!c.apply.empty())
            apply = {"--apply", c.apply};

        std::vector<std::string> args = {"summary"};
        args.insert(args.end(), apply.begin(), apply.end());
        args.push_back("reports");
        RunResult summary = fleet(f.controller, args);
        ASSERT_EQ(summary.exit_code, 0) << summary.out << summary.err;
        std::set<std::string> summary_effective;
        const nlohmann::json json = json_file(f.controller, "reports/summary.json");
        for (const auto &row : json["rows"])
            if (row["effective"] != "Nothing")
                summary_effective.insert(row["server"].get<std::string>() + " " +
                                         row["address"].get<std::string>());
        EXPECT_EQ(summary_effective, c.burnt);

        std::set<std::string> planned, burnt;
        for (auto [host, s] : {std::pair{"srv-a", &f.a}, std::pair{"srv-b", &f.b}}) {
            args = {"plan"};
            args.insert(args.end(), apply.begin(), apply.end());
            args.push_back(std::string("reports/") + host + ".xml");
            args.push_back(std::string("reports/plan/") + host + ".xml");
            RunResult plan = fleet(f.controller, args);
            ASSERT_LE(plan.exit_code, 1) << plan.err;
            for (const std::string &line : lines_of(plan.out)) {
                std::string addr = line.substr(0, line.find(' '));
                if (line.substr(line.rfind(' ') + 1) != "Nothing")
                    planned.insert(host + (" " + addr));
            }
            // The rollout starts runpak only for a plan that asks for a burn.
            if (plan.exit_code != 0)
                continue;
            s->write_file("plan.xml",
                          f.controller.file(std::string("reports/plan/") + host + ".xml"));
            RunResult u = s->run({"-u", "plan.xml"});
            EXPECT_EQ(u.exit_code, 0) << host << u.err << s->log();
            for (const auto &call : s->burn_calls())
                burnt.insert(host + (" " + call[4]));
        }
        EXPECT_EQ(planned, c.burnt);
        EXPECT_EQ(burnt, c.burnt);
        EXPECT_EQ(f.a.installed_version("07:00.0"), "1.0.0");
        EXPECT_EQ(f.b.installed_version("06:00.0"), "2.3.0") << "no-upgrade burnt";
    }
}

// The plan's console lines, its exit status, and a plan that changes only
// the cut action values of the report, byte for byte elsewhere.
TEST(FleetPlan, CutsOnlyTheActionsOutsideTheList) {
    Fleet f;
    f.discover("srv-a", f.a);
    f.discover("srv-b", f.b);
    f.controller.write_file("reports/srv-b.xml", reviewed(f.controller.file("reports/srv-b.xml")));

    RunResult r = fleet(f.controller, {"plan", "reports/srv-a.xml", "reports/plan/srv-a.xml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "04:00.0 upgrade -> upgrade\n05:00.0 rewrite -> Nothing\n"
                     "06:00.0 downgrade -> Nothing\n07:00.0 Nothing -> Nothing\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> report = lines_of(f.controller.file("reports/srv-a.xml"));
    std::vector<std::string> plan = lines_of(f.controller.file("reports/plan/srv-a.xml"));
    ASSERT_EQ(report.size(), plan.size());
    std::vector<std::string> changed;
    for (size_t i = 0; i < report.size(); i++)
        if (report[i] != plan[i])
            changed.push_back(report[i] + " => " + plan[i]);
    const std::string nothing = "                <action value=\"Nothing\"/>";
    EXPECT_EQ(changed, (std::vector<std::string>{
                           "                <action value=\"rewrite\"/> => " + nothing,
                           "                <action value=\"downgrade\"/> => " + nothing}));

    // srv-b with rewrite only: nothing to burn, status 1; the odd value is
    // named on standard error and left as it was.
    r = fleet(f.controller,
              {"plan", "--apply=rewrite", "reports/srv-b.xml", "reports/plan/srv-b.xml"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "04:00.0 upgrade -> Nothing\n05:00.0 Nothing -> Nothing\n"
                     "06:00.0 invalid -> Nothing\n08:00.0 upgrade -> Nothing\n");
    EXPECT_NE(r.err.find("device 3: action \"no-upgrade\" is none that runpak -u burns by"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(count_of(f.controller.file("reports/plan/srv-b.xml"), "no-upgrade"), 1u);
    EXPECT_EQ(count_of(f.controller.file("reports/plan/srv-b.xml"), "\"upgrade\""), 0u);
}

// Input it cannot use: status 2 (64 for a command line it cannot use), a
// message naming the file, and no file written, not even a temporary one.
TEST(FleetPlan, RefusesWhatItCannotUse) {
    SimulatedServer controller("");
    const std::string device = "<device><busnumber value=\"04\"/><devicenumber value=\"00\"/>"
                               "<funcnumber value=\"0\"/><action value=\"upgrade\"/></device>";
    struct Case {
        std::vector<std::string> args;
        std::string report; // written as in.xml unless empty
        std::string message;
        const char *breaks;
    } cases[] = {
        {{"plan", "in.xml", "out.xml"},
         "",
         "in.xml: read_discovery_report: Failed to open in.xml",
         "no report"},
        {{"plan", "in.xml", "out.xml"},
         "<r><devices>" + device + "<device>",
         "in.xml: read_discovery_report: Failed to parse in.xml",
         "report cut off"},
        {{"plan", "in.xml", "out.xml"},
         "<r><devices><device/>" + device + "</devices></r>",
         "in.xml: holds an empty device element",
         "the tree would shift the devices"},
        {{"plan", "in.xml", "missing/out.xml"},
         "<r><devices>" + device + "</devices></r>",
         "cannot create a file in missing",
         "no directory for the plan"},
        {{"plan", "--apply", "upgrade,Nothing", "in.xml", "out.xml"},
         "<r/>",
         "bad list \"upgrade,Nothing\"",
         "Nothing is no burn to apply"},
        {{"plan", "--apply", "upgrade,", "in.xml", "out.xml"}, "<r/>", "bad list", "empty item"},
        {{"plan", "in.xml"}, "<r/>", "plan takes a report and the file to write", "no OUT"},
    };
    // A command line that cannot be used is told apart from input that cannot.
    const std::vector<std::string> usage_errors = {"bad list", "plan takes a report"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        std::remove(controller.path("in.xml").c_str());
        if (!c.report.empty())
            controller.write_file("in.xml", c.report);
        RunResult r = fleet(controller, c.args);
        const bool usage =
            std::any_of(usage_errors.begin(), usage_errors.end(),
                        [&](const std::string &u) { return c.message.find(u) == 0; });
        EXPECT_EQ(r.exit_code, usage ? 64 : 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        std::vector<std::string> left = controller.list_dir();
        left.erase(std::remove(left.begin(), left.end(), "in.xml"), left.end());
        left.erase(std::remove(left.begin(), left.end(), "nic_fw"), left.end());
        EXPECT_TRUE(left.empty()) << left.front();
    }
}

} // namespace

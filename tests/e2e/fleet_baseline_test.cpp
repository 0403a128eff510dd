// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plan --baseline and compliance: the approved versions of the
// fleet, the plans that burn exactly them and the adapters off them.
#include <gtest/gtest.h>

#include <filesystem>

#include "fleet_baseline_scenario.h"

using namespace fleet_e2e;

namespace {

// text with a comment line added that makes it size bytes long.
std::string padded(const std::string &text, size_t size) {
    std::string comment = "# " + std::string(size - text.size() - 3, '-') + "\n";
    return text + comment;
}

const char *const INVENTORY = R"({"_meta": {"hostvars": {}},
  "all": {"children": ["ungrouped", "db"]},
  "db": {"children": ["canary"], "hosts": ["db-1"]},
  "canary": {"hosts": ["canary-1"]}})";

// One server per case: what the plan does with its adapter and how
// compliance judges it.
struct Case {
    const char *server, *installed, *psid, *devid;
    const char *apply;      // --apply
    int plan_status;        // 0: a burn, 1: none
    const char *plan_line;  // its standard output
    const char *compliance; // its status
} const CASES[] = {
    // Below the floor: out of baseline, upgraded to the target, not to
    // the catalog's newest.
    {"low-1", "2.7.1000", "MT_1090120019", "1003", "upgrade", 0,
     "04:00.0 upgrade -> upgrade 2.9.1000\n", "below floor"},
    // Between floor and target: compliant with the floor, off the target.
    {"mid-1", "2.8.1000", "MT_1090120019", "1003", "upgrade", 0,
     "04:00.0 upgrade -> upgrade 2.9.1000\n", "off target"},
    {"db-1", "2.9.1000", "MT_1090120019", "1003", "upgrade", 1, "04:00.0 upgrade -> Nothing\n",
     "compliant"},
    // Above the target, not above the ceiling: a downgrade only when asked.
    {"high-1", "2.10.2000", "MT_1090120019", "1003", "upgrade", 1, "04:00.0 upgrade -> Nothing\n",
     "off target"},
    {"high-2", "2.10.2000", "MT_1090120019", "1003", "upgrade,downgrade", 0,
     "04:00.0 upgrade -> downgrade 2.9.1000\n", "off target"},
    {"over-1", "2.11.1000", "MT_1090120019", "1003", "upgrade,downgrade", 0,
     "04:00.0 upgrade -> downgrade 2.9.1000\n", "above ceiling"},
    // Nothing the baseline does not name is burnt.
    {"odd-1", "2.7.1000", "MT_0000000001", "1003", "upgrade", 1, "04:00.0 upgrade -> Nothing\n",
     "unknown PSID"},
    // The canary group's own target, for a member of a child group.
    {"canary-1", "2.9.1000", "MT_1090120019", "1003", "upgrade", 0,
     "04:00.0 upgrade -> upgrade 2.10.2000\n", "off target"},
    // A device entry: its PSID pattern for that device only.
    {"vpi-1", "2.42.5000", "MT_1090111023", "1007", "upgrade", 1, "04:00.0 Nothing -> Nothing\n",
     "compliant"},
    {"vpi-2", "2.42.5000", "MT_1090111023", "1003", "upgrade", 1, "04:00.0 Nothing -> Nothing\n",
     "unknown PSID"},
};

std::vector<std::string> groups_of(const std::string &server) {
    if (server == "canary-1")
        return {"--group", "canary", "--group", "db"};
    return server == "db-1" ? std::vector<std::string>{"--group", "db"}
                            : std::vector<std::string>{};
}

TEST(FleetBaseline, PlansAndComplianceByCase) {
    SimulatedServer c("");
    Repository repo(c);
    c.write_file("baseline.yml", repo.baseline());
    c.write_file("inventory.json", INVENTORY);
    c.write_file("plan/.keep", "");
    for (const Case &k : CASES) {
        SCOPED_TRACE(k.server);
        // The catalog's action, as runpak -d would have it: the newest.
        const bool vpi = std::string(k.psid) == "MT_1090111023";
        c.write_file(std::string("reports/") + k.server + ".xml",
                     report({device("04:00.0", k.installed, vpi ? "2.42.5000" : "2.10.2000",
                                    vpi ? "Nothing" : "upgrade", k.psid, k.devid)}));
        std::vector<std::string> args = {"plan",      "--baseline",           "baseline.yml",
                                         "--catalog", "nic_fw/NICFWData.xml", "--apply",
                                         k.apply};
        for (const std::string &g : groups_of(k.server))
            args.push_back(g);
        args.push_back(std::string("reports/") + k.server + ".xml");
        args.push_back(std::string("plan/") + k.server + ".xml");
        RunResult r = fleet(c, args);
        EXPECT_EQ(r.exit_code, k.plan_status) << r.err;
        EXPECT_EQ(r.out, k.plan_line);
        // What runpak -u will read: the target as the version to burn.
        std::string plan = c.file(std::string("plan/") + k.server + ".xml");
        if (k.plan_status == 0) {
            std::string target =
                std::string(k.plan_line).substr(std::string(k.plan_line).rfind(' ') + 1);
            target.pop_back();
            EXPECT_NE(plan.find("<version value=\"" + target + "\"/>"), std::string::npos) << plan;
        } else {
            EXPECT_NE(plan.find("<action value=\"Nothing\"/>"), std::string::npos) << plan;
        }
    }

    RunResult r = fleet(c, {"compliance", "--baseline", "baseline.yml", "--inventory",
                            "inventory.json", "--csv", "reports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    std::string expected = "server,address,model,psid,installed,target,status\r\n";
    std::vector<const Case *> sorted;
    for (const Case &k : CASES)
        sorted.push_back(&k);
    std::sort(sorted.begin(), sorted.end(), [](const Case *a, const Case *b) {
        return std::string(a->server) < std::string(b->server);
    });
    for (const Case *k : sorted) {
        if (std::string(k->compliance) == "compliant")
            continue;
        std::string target = std::string(k->compliance) == "unknown PSID" ? ""
                             : std::string(k->server) == "canary-1"       ? "2.10.2000"
                                                                          : "2.9.1000";
        expected += std::string(k->server) + ",04:00.0,Dual 10G," + k->psid + "," + k->installed +
                    "," + target + "," + k->compliance + "\r\n";
    }
    EXPECT_EQ(r.out, expected);

    // Only the compliant servers: status 0 and the totals.
    SimulatedServer fine("");
    fine.write_file("baseline.yml", c.file("baseline.yml"));
    fine.write_file("reports/db-1.xml", c.file("reports/db-1.xml"));
    fine.write_file("reports/vpi-1.xml", c.file("reports/vpi-1.xml"));
    fine.write_file("reports/none.noadapter", "");
    r = fleet(fine, {"compliance", "--baseline", "baseline.yml", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "SERVER  ADDRESS  MODEL  PSID  INSTALLED  TARGET  STATUS\n\n2 adapters: "
                     "compliant 2, below floor 0, off target 0, above ceiling 0, unknown PSID 0, "
                     "no report 0\n");
    // A server whose discovery failed cannot be shown compliant.
    fine.write_file("reports/lost.failed", "timeout\n");
    r = fleet(fine, {"compliance", "--baseline", "baseline.yml", "--csv", "reports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out,
              "server,address,model,psid,installed,target,status\r\nlost,-,,,,,no report\r\n");
}

// plans --baseline makes every plan of a rollout in one call as plan
// --baseline makes each (the same lines, the groups from the inventory),
// and refuses a server above its ceiling that may not be brought down.
TEST(FleetBaseline, PlansOfARolloutByCase) {
    SimulatedServer c("");
    Repository repo(c);
    c.write_file("baseline.yml", repo.baseline());
    c.write_file("inventory.json", INVENTORY);
    std::vector<std::string> args = {"plans",         "--baseline",           "baseline.yml",
                                     "--catalog",     "nic_fw/NICFWData.xml", "--inventory",
                                     "inventory.json"};
    for (const Case &k : CASES) {
        const bool vpi = std::string(k.psid) == "MT_1090111023";
        c.write_file(std::string("reports/") + k.server + ".xml",
                     report({device("04:00.0", k.installed, vpi ? "2.42.5000" : "2.10.2000",
                                    vpi ? "Nothing" : "upgrade", k.psid, k.devid)}));
        args.insert(args.end(),
                    {"--apply-host", std::string(k.server) + "=" + k.apply, "--host", k.server});
    }
    // Above the ceiling without the downgrade: refused, nothing written.
    c.write_file("reports/over-2.xml",
                 report({device("04:00.0", "2.11.1000", "2.10.2000", "upgrade")}));
    args.insert(args.end(), {"--host", "over-2", "reports"});
    RunResult r = fleet(c, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json servers = nlohmann::json::parse(r.out)["servers"];
    ASSERT_EQ(servers.size(), std::size(CASES) + 1);
    for (size_t i = 0; i < std::size(CASES); i++) {
        const Case &k = CASES[i];
        SCOPED_TRACE(k.server);
        EXPECT_EQ(servers[i]["state"], k.plan_status == 0 ? "burn" : "nothing");
        std::string line = k.plan_line;
        line.pop_back();
        EXPECT_EQ(servers[i]["lines"], nlohmann::json::array({line}));
        if (k.plan_status == 0) {
            const std::string target = line.substr(line.rfind(' ') + 1);
            EXPECT_EQ(servers[i]["burns"][0]["target"], target);
            EXPECT_EQ(servers[i]["images"],
                      nlohmann::json::array(
                          {target == "2.10.2000" ? "fw-2_10_2000.bin" : "fw-2_9_1000.bin"}));
        }
    }
    EXPECT_EQ(servers.back()["state"], "refused");
    EXPECT_EQ(servers.back()["reason"],
              "reports/over-2.xml: device 1 (04:00.0): 2.11.1000 is above the baseline's ceiling "
              "2.10.2000 and a downgrade to 2.9.1000 is not allowed");
    EXPECT_FALSE(std::filesystem::exists(c.path("reports/plan/over-2.xml")));
    // The baseline wants the catalog that holds its images.
    r = fleet(c, {"plans", "--baseline", "baseline.yml", "--host", "db-1", "reports"});
    EXPECT_EQ(r.exit_code, 64) << r.err;
}

// The pin is of the image, not of its name: a catalog file changed under
// the same name is refused and no plan is written; so is a baseline that
// contradicts itself or names a version the catalog does not hold.
TEST(FleetBaseline, RefusedPins) {
    SimulatedServer c("");
    Repository repo(c);
    c.write_file("plan/.keep", "");
    c.write_file("reports/a.xml", report({device("04:00.0", "2.8.1000", "2.10.2000", "upgrade")}));
    auto plan = [&](const std::string &baseline) {
        c.write_file("baseline.yml", baseline);
        return fleet(c, {"plan", "--baseline", "baseline.yml", "--catalog", "nic_fw/NICFWData.xml",
                         "reports/a.xml", "plan/a.xml"});
    };
    const std::string good = repo.baseline();
    // The good baseline with a line added to the canary group (after line 10).
    auto with_canary_line = [&](const std::string &line) {
        std::string text = good;
        return text.insert(text.find("  - device:"), line);
    };
    struct Case {
        std::string baseline, error; // the start of standard error
    } cases[] = {
        // Another image than the one approved: the digest of 2.8.1000's.
        {repo.baseline(repo.sha256("fw-2_8_1000.bin")),
         "runpak-fleet: nic_fw/fw-2_9_1000.bin: SHA-256 " + repo.sha256("fw-2_9_1000.bin") +
             " is not the baseline's " + repo.sha256("fw-2_8_1000.bin") +
             " for 2.9.1000: the image changed; nothing written\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.5000\n    sha256: " +
             std::string(64, 'b') + "\n",
         "runpak-fleet: reports/a.xml: device 1 (04:00.0): the catalog holds no image of the "
         "target 2.9.5000 for MT_1090120019; nothing written\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    ceiling: 2.8.1000\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): the target 2.9.1000 is above the "
         "ceiling 2.8.1000\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9\n    sha256: " +
             std::string(64, 'b') + "\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): target \"2.9\" is not a version "
         "like 2.9.1000\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    groups:\n      canary:\n        target: 2.10.2000\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019), group canary: a target of its own "
         "needs its own sha256\n"},
        {"adapters:\n  - psid: MT_1090120019\n    targt: 2.9.1000\n",
         "runpak-fleet: baseline.yml: entry 1: unknown key \"targt\"\n"},
        {"adapters:\n  - psid: MT_1090*\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090*): a PSID pattern needs the device it "
         "applies to\n"},
        // A key given twice, at each level: a lookup would see only the first.
        {good + "adapters: []\n",
         "runpak-fleet: baseline.yml: the file: key \"adapters\" given twice (lines 1 and 15)\n"},
        {good + "    target: 2.42.6000\n",
         "runpak-fleet: baseline.yml: entry 2: key \"target\" given twice (lines 13 and 15)\n"},
        {with_canary_line("      canary:\n        target: 2.10.2000\n        sha256: " +
                          repo.sha256("fw-2_10_2000.bin") + "\n"),
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): groups: group \"canary\" given "
         "twice (lines 8 and 11)\n"},
        {with_canary_line("        sha256: " + repo.sha256("fw-2_9_1000.bin") + "\n"),
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019), group canary: key \"sha256\" "
         "given twice (lines 10 and 11)\n"},
        // A second document, which no one would read.
        {good + "---\nadapters: []\n",
         "runpak-fleet: baseline.yml: line 16: a second YAML document; a baseline is one\n"},
        // Numbers that runpak's version parser would cut (three, three and
        // four digits): 2.9.10000 would be compared as 2.9.1000, so that an
        // adapter at 2.9.1000 counted as compliant.
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.10000\n    sha256: " +
             std::string(64, 'b') + "\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): target \"2.9.10000\" is not a "
         "version like 2.9.1000\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    floor: 2.4294967297.1000\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): floor \"2.4294967297.1000\" is not "
         "a version\n"},
        // A hostile value is quoted by its start only.
        {"adapters:\n  - psid: MT_" + std::string(65536, 'A') + "\n    target: x\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_" + std::string(37, 'A') +
             "... (65539 bytes)): target \"x\" is not a version like 2.9.1000\n"},
        // Configuration: managed keys only under config:, each with a value
        // it takes, checked in a group override as in its entry.
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    config: {SRIOV_ON: true}\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): config: \"SRIOV_ON\" is not a "
         "managed key (SRIOV_EN, NUM_OF_VFS, LINK_TYPE_P1, LINK_TYPE_P2); others go under raw:\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    config: {SRIOV_EN: 2}\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): config: SRIOV_EN: \"2\" is not a "
         "value of the key\n"},
        {"adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n    sha256: " +
             std::string(64, 'b') + "\n    config: {NUM_OF_VFS: \"" + std::string(65536, '9') +
             "\"}\n",
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019): config: NUM_OF_VFS: \"" +
             std::string(40, '9') + "... (65536 bytes)\" is not a value of the key\n"},
        {with_canary_line("        config: {LINK_TYPE_P1: ethernet}\n"),
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019), group canary: config: "
         "LINK_TYPE_P1: \"ethernet\" is not a value of the key\n"},
        {with_canary_line("        cfg: {LINK_TYPE_P1: ETH}\n"),
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019), group canary: unknown key "
         "\"cfg\"\n"},
        {with_canary_line("        config: {NUM_OF_VFS: 8}\n        raw: {NUM_OF_VFS: 4}\n"),
         "runpak-fleet: baseline.yml: entry 1 (MT_1090120019), group canary: NUM_OF_VFS under "
         "both config: and raw:\n"},
        // One byte over the limit: refused before it is parsed.
        {padded(good, (16 << 20) + 1),
         "runpak-fleet: baseline.yml: the file is larger than 16 MiB\n"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.baseline.substr(0, 400));
        RunResult r = plan(k.baseline);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, k.error);
        EXPECT_FALSE(c.exists("plan/a.xml"));
    }
    RunResult r = plan(good);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(c.exists("plan/a.xml"));
    // At the limit exactly, it is read.
    std::filesystem::remove(c.path("plan/a.xml"));
    r = plan(padded(good, 16 << 20));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(c.exists("plan/a.xml"));
}

// The whole road: a real discovery, the plan against the baseline, runpak
// -u of it: the flash tool burns the pinned image, not the catalog's newest.
TEST(FleetBaseline, RunpakBurnsThePinnedImage) {
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1090120019\n");
    Repository repo(s);
    RunResult r = s.run({"-d"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    s.write_file("baseline.yml", repo.baseline());
    r = fleet(s, {"plan", "--baseline", "baseline.yml", "--catalog", "nic_fw/NICFWData.xml",
                  "nicdiscovery.xml", "plan.xml"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // "-": the same plan on standard output, its lines on standard error.
    RunResult dash = fleet(s, {"plan", "--baseline", "baseline.yml", "--catalog",
                               "nic_fw/NICFWData.xml", "nicdiscovery.xml", "-"});
    EXPECT_EQ(dash.exit_code, 0) << dash.err;
    EXPECT_EQ(dash.out, s.file("plan.xml"));
    EXPECT_EQ(dash.err, r.out);
    EXPECT_FALSE(s.exists("-"));
    r = s.run({"-u", "plan.xml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<std::string>> burns = s.burn_calls();
    ASSERT_EQ(burns.size(), 1u);
    EXPECT_EQ(burns[0][burns[0].size() - 2], "./nic_fw/fw-2_9_1000.bin");
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
}

} // namespace

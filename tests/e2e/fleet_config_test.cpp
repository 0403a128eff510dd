// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet and the adapters' configuration: the baseline's config:
// against each server's reading (HOST.config.json, runpak-config show
// --json as discovery kept it), the desired-state file plans writes for
// runpak-config apply, and the drift that compliance and the page show.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "fleet_baseline_scenario.h"

using namespace fleet_e2e;

namespace {

// A managed key as runpak-config shows it: offered, with its current and
// next-boot values; "-" for one the adapter does not offer.
struct Key {
    const char *name, *current, *next;
};

// HOST.config.json of one adapter at 0000:04:00.0.
std::string reading(const std::string &psid, const std::vector<Key> &keys,
                    const std::string &device = "1003", const std::string &error = "",
                    int status = 0) {
    nlohmann::ordered_json k = nlohmann::ordered_json::object();
    for (const Key &key : keys)
        k[key.name] = std::string(key.current) == "-"
                          ? nlohmann::ordered_json{{"offered", false}}
                          : nlohmann::ordered_json{{"offered", true},
                                                   {"default", "0"},
                                                   {"current", key.current},
                                                   {"next_boot", key.next}};
    nlohmann::ordered_json doc = {
        {"adapters",
         {{{"address", "0000:04:00.0"},
           {"psid", psid},
           {"device", device},
           {"error", error},
           {"keys", error.empty() ? k : nlohmann::ordered_json::object()}}}},
        {"status", status}};
    return doc.dump() + "\n";
}

// The baseline of the firmware tests with configuration: SR-IOV with 8
// functions and a raw key for the 10G cards, 16 functions for the canary
// group (merged over the entry's), InfiniBand on port 2 of the 40G cards.
std::string config_baseline(const Repository &repo) {
    std::string text = repo.baseline();
    text.insert(text.find("    groups:\n"), "    config: {SRIOV_EN: true, NUM_OF_VFS: 8}\n"
                                            "    raw: {CQE_COMPRESSION: AGGRESSIVE}\n");
    text.insert(text.find("  - device:"), "        config: {NUM_OF_VFS: 16}\n");
    return text + "    config: {LINK_TYPE_P2: IB}\n";
}

const char *const INVENTORY = R"({"_meta": {"hostvars": {}},
  "all": {"children": ["ungrouped", "canary"]},
  "canary": {"hosts": ["canary-1"]}})";

const char *const SRIOV_8 = "adapters:\n"
                            "  - psid: MT_1090120019\n"
                            "    config:\n"
                            "      SRIOV_EN: 1\n"
                            "      NUM_OF_VFS: 8\n"
                            "    raw:\n"
                            "      CQE_COMPRESSION: AGGRESSIVE\n";

// One server per case: its adapter, its reading and what plans makes of it.
struct Case {
    const char *server, *installed, *psid, *devid;
    std::string reading; // "": no HOST.config.json
    const char *state;
    std::vector<std::string> drift; // "KEY WANTED CURRENT NEXT"
    std::string file;               // plan/HOST.config.yaml; "": none
    const char *reason;
};

std::vector<Case> cases() {
    const std::string off =
        reading("MT_1090120019", {{"SRIOV_EN", "False(0)", "False(0)"}, {"NUM_OF_VFS", "0", "0"}});
    return {
        // Configuration alone to set: configure.
        {"drift-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         off,
         "configure",
         {"SRIOV_EN 1 False(0) False(0)", "NUM_OF_VFS 8 0 0"},
         SRIOV_8,
         ""},
        // A burn and configuration: the burn's state, the file all the same.
        {"burn-1",
         "2.8.1000",
         "MT_1090120019",
         "1003",
         off,
         "burn",
         {"SRIOV_EN 1 False(0) False(0)", "NUM_OF_VFS 8 0 0"},
         SRIOV_8,
         ""},
        // Set already, waiting for a reset: configure too.
        {"pending-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         reading("MT_1090120019", {{"SRIOV_EN", "False(0)", "True(1)"}, {"NUM_OF_VFS", "0", "8"}}),
         "configure",
         {"SRIOV_EN 1 False(0) True(1)", "NUM_OF_VFS 8 0 8"},
         SRIOV_8,
         ""},
        // In place, compared by meaning: nothing to do; the file is the
        // desired state still.
        {"fine-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         reading("MT_1090120019", {{"SRIOV_EN", "True(1)", "True(1)"}, {"NUM_OF_VFS", "8", "8"}}),
         "nothing",
         {},
         SRIOV_8,
         ""},
        // The group's functions over the entry's; its own firmware target.
        {"canary-1",
         "2.10.2000",
         "MT_1090120019",
         "1003",
         reading("MT_1090120019", {{"SRIOV_EN", "True(1)", "True(1)"}, {"NUM_OF_VFS", "8", "8"}}),
         "configure",
         {"NUM_OF_VFS 16 8 8"},
         "adapters:\n  - psid: MT_1090120019\n    config:\n      SRIOV_EN: 1\n      NUM_OF_VFS: "
         "16\n    raw:\n      CQE_COMPRESSION: AGGRESSIVE\n",
         ""},
        // What cannot be told is not planned, and says why.
        {"unread-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         "",
         "nothing",
         {},
         "",
         "no configuration reading (no reports/unread-1.config.json)"},
        {"vpi-1",
         "2.42.5000",
         "MT_1090111023",
         "1007",
         reading("MT_1090111023", {{"LINK_TYPE_P2", "-", "-"}}, "1007"),
         "nothing",
         {},
         "",
         "0000:04:00.0 (MT_1090111023) does not offer LINK_TYPE_P2"},
        {"failed-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         reading("MT_1090120019", {}, "1003", "mstconfig query failed: no such device", 2),
         "nothing",
         {},
         "",
         "its configuration reading failed for 0000:04:00.0: mstconfig query failed: no such "
         "device"},
        {"bad-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         "{\"adapters\": [",
         "nothing",
         {},
         "",
         "its configuration reading cannot be used: it is not JSON"},
        // JSON, but not of runpak-config's shape.
        {"shape-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         R"({"adapters": [{"address": "0000:04:00.0", "psid": "MT_1090120019", "device": "1003",
             "error": "", "keys": {"SRIOV_EN": {"offered": "yes"}}}], "status": 0})",
         "nothing",
         {},
         "",
         "its configuration reading cannot be used: it has the key SRIOV_EN without offered"},
        // Outside input, read with a bound: 1 MiB.
        {"big-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         off + std::string(1 << 20, ' '),
         "nothing",
         {},
         "",
         "its configuration reading cannot be used: it is larger than 1 MiB"},
        {"swapped-1",
         "2.9.1000",
         "MT_1090120019",
         "1003",
         reading("MT_0000000001", {{"SRIOV_EN", "False(0)", "False(0)"}}),
         "nothing",
         {},
         "",
         "0000:04:00.0 has PSID MT_0000000001 in its configuration reading, MT_1090120019 in its "
         "report"},
    };
}

// The controller with a report (and reading) per case; the arguments of
// plans for all of them.
std::vector<std::string> fleet_of(SimulatedServer &c, const std::vector<Case> &all) {
    std::vector<std::string> hosts;
    for (const Case &k : all) {
        const bool vpi = std::string(k.psid) == "MT_1090111023";
        c.write_file(std::string("reports/") + k.server + ".xml",
                     report({device("04:00.0", k.installed, vpi ? "2.42.5000" : "2.10.2000",
                                    vpi ? "Nothing" : "upgrade", k.psid, k.devid)}));
        if (!k.reading.empty())
            c.write_file(std::string("reports/") + k.server + ".config.json", k.reading);
        hosts.insert(hosts.end(), {"--host", k.server});
    }
    return hosts;
}

std::vector<std::string> drift_of(const nlohmann::json &server) {
    std::vector<std::string> rows;
    for (const auto &d : server["config"]) {
        EXPECT_EQ(d["address"], "0000:04:00.0");
        rows.push_back(d["key"].get<std::string>() + " " + d["wanted"].get<std::string>() + " " +
                       d["current"].get<std::string>() + " " + d["next_boot"].get<std::string>());
    }
    return rows;
}

struct timespec mtime_of(const std::string &path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

TEST(FleetConfig, PlansByCase) {
    SimulatedServer c("");
    Repository repo(c);
    c.write_file("baseline.yml", config_baseline(repo));
    c.write_file("inventory.json", INVENTORY);
    const std::vector<Case> all = cases();
    std::vector<std::string> args = {"plans",         "--baseline",           "baseline.yml",
                                     "--catalog",     "nic_fw/NICFWData.xml", "--inventory",
                                     "inventory.json"};
    for (const std::string &a : fleet_of(c, all))
        args.push_back(a);
    args.push_back("reports");
    RunResult r = fleet(c, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json servers = nlohmann::json::parse(r.out)["servers"];
    ASSERT_EQ(servers.size(), all.size());
    for (size_t i = 0; i < all.size(); i++) {
        const Case &k = all[i];
        SCOPED_TRACE(k.server);
        const std::string file = std::string("reports/plan/") + k.server + ".config.yaml";
        EXPECT_EQ(servers[i]["state"], k.state);
        EXPECT_EQ(drift_of(servers[i]), k.drift);
        EXPECT_EQ(servers[i]["config_reason"], k.reason);
        EXPECT_EQ(c.exists(file), !k.file.empty());
        if (!k.file.empty()) {
            EXPECT_EQ(c.file(file), k.file);
            struct stat st {};
            ASSERT_EQ(stat(c.path(file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0644u);
        }
        // The file to apply only where there is something to set.
        EXPECT_EQ(servers[i]["config_file"], k.drift.empty() || *k.reason ? "" : c.path(file))
            << servers[i].dump();
    }

    // Nothing changed: nothing rewritten, not even the file's time.
    const struct timespec before = mtime_of(c.path("reports/plan/drift-1.config.yaml"));
    r = fleet(c, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json again = nlohmann::json::parse(r.out);
    for (const auto &s : again["servers"])
        EXPECT_EQ(s["changed"], false) << s.dump();
    const struct timespec after = mtime_of(c.path("reports/plan/drift-1.config.yaml"));
    EXPECT_EQ(after.tv_sec, before.tv_sec);
    EXPECT_EQ(after.tv_nsec, before.tv_nsec);

    // --config none: the configuration left alone.
    args.insert(args.begin() + 1, {"--config", "none"});
    r = fleet(c, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    servers = nlohmann::json::parse(r.out)["servers"];
    EXPECT_EQ(servers[0]["state"], "nothing");
    EXPECT_EQ(servers[0]["config"], nlohmann::json::array());
    EXPECT_EQ(servers[0]["config_file"], "");
    EXPECT_EQ(servers[1]["state"], "burn");
}

// --config FILE without a baseline: the firmware as the reports say, the
// configuration from the file, whose entries need no pin.
TEST(FleetConfig, ConfigurationFileWithoutBaseline) {
    SimulatedServer c("");
    std::vector<Case> all = cases();
    all.resize(2); // drift-1, burn-1
    c.write_file("config.yml", "adapters:\n  - psid: MT_1090120019\n"
                               "    config: {SRIOV_EN: yes, NUM_OF_VFS: 4}\n");
    std::vector<std::string> args = {"plans", "--config", "config.yml"};
    for (const std::string &a : fleet_of(c, all))
        args.push_back(a);
    args.push_back("reports");
    // The report's own action: drift-1 burns nothing.
    c.write_file("reports/drift-1.xml",
                 report({device("04:00.0", "2.9.1000", "2.9.1000", "Nothing")}));
    RunResult r = fleet(c, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json servers = nlohmann::json::parse(r.out)["servers"];
    EXPECT_EQ(servers[0]["state"], "configure");
    EXPECT_EQ(drift_of(servers[0]),
              (std::vector<std::string>{"SRIOV_EN 1 False(0) False(0)", "NUM_OF_VFS 4 0 0"}));
    EXPECT_EQ(c.file("reports/plan/drift-1.config.yaml"),
              "adapters:\n  - psid: MT_1090120019\n    config:\n      SRIOV_EN: 1\n      "
              "NUM_OF_VFS: 4\n");
    EXPECT_EQ(servers[1]["state"], "burn");
    EXPECT_EQ(servers[1]["config_file"], c.path("reports/plan/burn-1.config.yaml"));
    // The file is checked as a baseline is: a bad value refuses the run.
    c.write_file("config.yml", "adapters:\n  - psid: MT_1090120019\n"
                               "    config: {LINK_TYPE_P1: 5}\n");
    r = fleet(c, args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: config.yml: entry 1 (MT_1090120019): config: LINK_TYPE_P1: "
                     "\"5\" is not a value of the key\n");
}

// plan --baseline for one server: its configuration changes under its
// device lines, next boot against wanted, or current when a reset is due.
TEST(FleetConfig, PlanLines) {
    SimulatedServer c("");
    Repository repo(c);
    c.write_file("baseline.yml", config_baseline(repo));
    const std::vector<Case> all = cases();
    fleet_of(c, all);
    c.write_file("plan/.keep", "");
    const struct {
        const char *server, *out, *err;
    } lines[] = {
        {"drift-1",
         "04:00.0 upgrade -> Nothing\n"
         "Configuration of 0000:04:00.0 (MT_1090120019): SRIOV_EN 0 -> 1\n"
         "Configuration of 0000:04:00.0 (MT_1090120019): NUM_OF_VFS 0 -> 8\n",
         ""},
        {"pending-1",
         "04:00.0 upgrade -> Nothing\n"
         "Configuration of 0000:04:00.0 (MT_1090120019): SRIOV_EN 0 -> 1, waits for a reset\n"
         "Configuration of 0000:04:00.0 (MT_1090120019): NUM_OF_VFS 0 -> 8, waits for a reset\n",
         ""},
        {"unread-1", "04:00.0 upgrade -> Nothing\n",
         "runpak-fleet: reports/unread-1.xml: the configuration is not planned: no configuration "
         "reading (no reports/unread-1.config.json)\n"},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(l.server);
        RunResult r = fleet(c, {"plan", "--baseline", "baseline.yml", "--catalog",
                                "nic_fw/NICFWData.xml", std::string("reports/") + l.server + ".xml",
                                std::string("plan/") + l.server + ".xml"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, l.out);
        EXPECT_EQ(r.err, l.err);
    }
}

// The baseline with configuration and four servers of the cases: two
// drifting (one waiting for a reset), one in place, one without a reading.
void four_servers(SimulatedServer &c, const Repository &repo) {
    c.write_file("baseline.yml", config_baseline(repo));
    std::vector<Case> some;
    for (const Case &k : cases())
        for (const char *name : {"drift-1", "pending-1", "fine-1", "unread-1"})
            if (std::string(k.server) == name)
                some.push_back(k);
    fleet_of(c, some);
}

// compliance: a row per key whose current value is not the wanted one,
// and one per server whose configuration cannot be judged; an adapter
// compliant in firmware with drifting keys leaves the fleet not compliant.
TEST(FleetConfig, Compliance) {
    SimulatedServer c("");
    Repository repo(c);
    four_servers(c, repo);
    RunResult r = fleet(c, {"compliance", "--baseline", "baseline.yml", "reports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out,
              "SERVER  ADDRESS  MODEL  PSID  INSTALLED  TARGET  STATUS\n"
              "\n"
              "SERVER     ADDRESS       PSID           KEY         WANTED  CURRENT   NEXT_BOOT  "
              "STATUS\n"
              "drift-1    0000:04:00.0  MT_1090120019  SRIOV_EN    1       False(0)  False(0)   "
              "configuration drift\n"
              "drift-1    0000:04:00.0  MT_1090120019  NUM_OF_VFS  8       0         0          "
              "configuration drift\n"
              "pending-1  0000:04:00.0  MT_1090120019  SRIOV_EN    1       False(0)  True(1)    "
              "waits for a reset\n"
              "pending-1  0000:04:00.0  MT_1090120019  NUM_OF_VFS  8       0         8          "
              "waits for a reset\n"
              "unread-1   -                            -                                        "
              "no configuration reading (no reports/unread-1.config.json)\n"
              "\n"
              "4 adapters: compliant 4, below floor 0, off target 0, above ceiling 0, unknown "
              "PSID 0, no report 0\n"
              "Configuration: configuration drift 2, waits for a reset 2, no configuration "
              "reading 1\n");

    // JSON: the configuration's rows after the firmware's, in one list.
    r = fleet(c, {"compliance", "--baseline", "baseline.yml", "--json", "reports"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const nlohmann::json rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[3], nlohmann::json::parse(R"({"server": "pending-1", "address": "0000:04:00.0",
        "model": "", "psid": "MT_1090120019", "installed": "", "target": "",
        "status": "waits for a reset", "key": "NUM_OF_VFS", "wanted": "8", "current": "0",
        "next_boot": "8", "reason": ""})"));
    EXPECT_EQ(rows[4]["status"], "no configuration reading");
    // From the history, the readings beside the database.
    ASSERT_EQ(fleet(c, {"record", "reports"}).exit_code, 0);
    r = fleet(c,
              {"compliance", "--baseline", "baseline.yml", "--json", "--db", "reports/fleet.db"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out), rows);

    // Only the server in place: compliant, the configuration's totals all 0.
    for (const char *name : {"drift-1", "pending-1", "unread-1"})
        std::filesystem::remove(c.path(std::string("reports/") + name + ".xml"));
    r = fleet(c, {"compliance", "--baseline", "baseline.yml", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "SERVER  ADDRESS  MODEL  PSID  INSTALLED  TARGET  STATUS\n\n1 adapters: compliant 1, "
              "below floor 0, off target 0, above ceiling 0, unknown PSID 0, no report 0\n"
              "Configuration: configuration drift 0, waits for a reset 0, no configuration "
              "reading 0\n");
}

// The page: the servers with drift and those whose configuration is not
// known in a headline, each adapter's keys in its row.
TEST(FleetConfig, PageShowsDrift) {
    SimulatedServer c("");
    Repository repo(c);
    four_servers(c, repo);
    RunResult r = fleet(c, {"page", "--baseline", "baseline.yml", "-o", "-", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("<p class=\"headline stale\" id=\"config-drift\"><b>2</b> servers with "
                         "configuration drift and <b>1</b> whose configuration is not known (no "
                         "usable reading), marked in the table's Configuration column</p>"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("<th scope=\"col\">Configuration</th>"), std::string::npos);
    // The cells of the rows, the baseline's column before them.
    for (const std::string &cell : {
             std::string("<td>compliant<td>SRIOV_EN 0 -&gt; 1; NUM_OF_VFS 0 -&gt; 8</tr>"),
             std::string("<td>compliant<td>SRIOV_EN 0 -&gt; 1, waits for a reset; NUM_OF_VFS 0 "
                         "-&gt; 8, waits for a reset</tr>"),
             std::string("<td>compliant<td>not known: no configuration reading (no "
                         "reports/unread-1.config.json)</tr>"),
             std::string("<td>compliant<td></tr>"),
         })
        EXPECT_NE(r.out.find(cell), std::string::npos) << cell;
    // A baseline without configuration: no column, no headline.
    c.write_file("baseline.yml", repo.baseline());
    r = fleet(c, {"page", "--baseline", "baseline.yml", "-o", "-", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("config-drift"), std::string::npos);
    EXPECT_EQ(r.out.find("Configuration"), std::string::npos);
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// The adapters' configuration over time: runpak-fleet record imports each
// server's HOST.config.json (runpak-config show --json as discovery kept
// it), one reading per adapter each time it changed, and history --config
// reads them out.
#include <gtest/gtest.h>

#include "fleet_history_scenario.h"

using namespace fleet_e2e;

namespace {

// runpak-config's document of one adapter: SR-IOV on, VFS current and next
// boot, port 1 Ethernet, no port 2.
nlohmann::json adapter(const std::string &address, const std::string &vfs,
                       const std::string &next_vfs) {
    return {{"address", address},
            {"psid", "MT_1090120019"},
            {"device", "1017"},
            {"error", ""},
            {"keys",
             {{"SRIOV_EN",
               {{"offered", true},
                {"default", "False(0)"},
                {"current", "True(1)"},
                {"next_boot", "True(1)"}}},
              {"NUM_OF_VFS",
               {{"offered", true}, {"default", "0"}, {"current", vfs}, {"next_boot", next_vfs}}},
              {"LINK_TYPE_P1",
               {{"offered", true},
                {"default", "ETH(2)"},
                {"current", "ETH(2)"},
                {"next_boot", "ETH(2)"}}},
              {"LINK_TYPE_P2", {{"offered", false}}}}}};
}

// One that mstconfig could not query.
const nlohmann::json UNREAD = {{"address", "0000:81:00.0"},
                               {"psid", "MT_1090111023"},
                               {"device", "1003"},
                               {"error", "mstconfig query failed: status 1"},
                               {"keys", nlohmann::json::object()}};

void reading(SimulatedServer &c, const std::string &host,
             const std::vector<nlohmann::json> &adapters, const std::string &when) {
    const nlohmann::json doc = {{"adapters", adapters}, {"status", 0}};
    c.write_file("reports/" + host + ".config.json", doc.dump(2) + "\n");
    fetched_at(c, "reports/" + host + ".config.json", when);
}

const char *const READINGS =
    R"(TIME                  HOST  ADDRESS  PSID           KEY           DEFAULT      CURRENT  NEXT_BOOT  ERROR
2026-12-01T10:00:00Z  a     04:00.0  MT_1090120019  LINK_TYPE_P1  ETH(2)       ETH(2)   ETH(2)     
2026-12-01T10:00:00Z  a     04:00.0  MT_1090120019  LINK_TYPE_P2  not offered                      
2026-12-01T10:00:00Z  a     04:00.0  MT_1090120019  NUM_OF_VFS    0            0        8          
2026-12-01T10:00:00Z  a     04:00.0  MT_1090120019  SRIOV_EN      False(0)     True(1)  True(1)    
2026-12-01T10:00:00Z  a     81:00.0  MT_1090111023                                                 mstconfig query failed: status 1
)";

// Readings are imported once, a change adds the changed adapter's reading
// alone, and a file that is not runpak-config's document is named while
// the others are recorded.
TEST(FleetHistory, ConfigurationReadingsOverTime) {
    SimulatedServer c("");
    reading(c, "a", {adapter("0000:04:00.0", "0", "8"), UNREAD}, "2026-12-01T10:00:00Z");
    struct Refused {
        const char *host;
        std::string text, problem;
    } refused[] = {
        // Cut off while it was written.
        {"cut", R"({"adapters": [{"address": "0000:04:00.0", )", "cut.config.json is not JSON"},
        // Another tool's document.
        {"list", "[1, 2]\n", "list.config.json is not an object with a list of adapters"},
        // An adapter the history could not name.
        {"nameless", R"({"adapters": [{"psid": "MT_1"}]})",
         "nameless.config.json has an adapter without address and psid texts"},
        {"nowhere", R"({"adapters": [{"address": "../../x", "psid": "MT_1", "keys": {}}]})",
         "nowhere.config.json has an adapter whose address is not a PCI address"},
        // Values missing where the key is offered.
        {"valueless",
         R"({"adapters": [{"address": "0000:04:00.0", "psid": "MT_1",
                            "keys": {"NUM_OF_VFS": {"offered": true, "current": "8"}}}]})",
         "valueless.config.json has the key NUM_OF_VFS offered without default, current and "
         "next_boot texts"},
        // One adapter read twice would count twice.
        {"twice",
         nlohmann::json{{"adapters", nlohmann::json::array({adapter("0000:04:00.0", "0", "8"),
                                                            adapter("0000:04:00.0", "0", "8")})}}
             .dump(),
         "twice.config.json names the adapter 04:00.0 twice"},
        // Larger than a reading can be: refused before it is read.
        {"huge", std::string(2 << 20, ' ') + "{}", "huge.config.json is larger than 1 MiB"},
    };
    for (const Refused &f : refused)
        c.write_file(std::string("reports/") + f.host + ".config.json", f.text);

    RunResult r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "recorded 0 reports (0 adapters), 0 plans, 0 outcomes (0 burns), 0 "
                     "activation results, 2 configuration readings\n");
    std::string problems;
    for (const char *host : {"cut", "huge", "list", "nameless", "nowhere", "twice", "valueless"})
        for (const Refused &f : refused)
            if (f.host == std::string(host))
                problems += "runpak-fleet: " + f.problem + "\n";
    EXPECT_EQ(r.err, problems);
    r = fleet(c, {"history", "--config", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, READINGS);

    // The same reading again, written anew: nothing added.
    Db db(c.path("reports/fleet.db"));
    const std::string before = db.contents();
    reading(c, "a", {adapter("0000:04:00.0", "0", "8"), UNREAD}, "2026-12-02T10:00:00Z");
    r = fleet(c, {"record", "reports"});
    EXPECT_NE(r.out.find(", 0 configuration readings\n"), std::string::npos) << r.out;
    EXPECT_EQ(db.contents(), before);

    // A reset made next boot's VFs current: 04:00.0 has a new reading,
    // 81:00.0 none.
    reading(c, "a", {adapter("0000:04:00.0", "8", "8"), UNREAD}, "2026-12-03T10:00:00Z");
    r = fleet(c, {"record", "reports"});
    EXPECT_NE(r.out.find(", 1 configuration readings\n"), std::string::npos) << r.out;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // The whole reading of the adapter that changed, after the first.
        {{"--since", "2026-12-02", "--csv"},
         "time,host,address,psid,key,default,current,next_boot,error\r\n"
         "2026-12-03T10:00:00Z,a,04:00.0,MT_1090120019,LINK_TYPE_P1,ETH(2),ETH(2),ETH(2),\r\n"
         "2026-12-03T10:00:00Z,a,04:00.0,MT_1090120019,LINK_TYPE_P2,not offered,,,\r\n"
         "2026-12-03T10:00:00Z,a,04:00.0,MT_1090120019,NUM_OF_VFS,0,8,8,\r\n"
         "2026-12-03T10:00:00Z,a,04:00.0,MT_1090120019,SRIOV_EN,False(0),True(1),True(1),\r\n"},
        // By PSID: the card that could not be read, once.
        {{"--psid", "MT_1090111023", "--json"},
         "[\n  {\n    \"time\": \"2026-12-01T10:00:00Z\",\n    \"host\": \"a\",\n"
         "    \"address\": \"81:00.0\",\n    \"psid\": \"MT_1090111023\",\n    \"key\": \"\",\n"
         "    \"default\": \"\",\n    \"current\": \"\",\n    \"next_boot\": \"\",\n"
         "    \"error\": \"mstconfig query failed: status 1\"\n  }\n]\n"},
        {{"--host", "b", "--json"}, "[]\n"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"history", "--config"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back("reports");
        SCOPED_TRACE(testing::PrintToString(args));
        r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
    }
}

// A database of schema version 3 gets the configuration tables from
// record, every row it held kept and still read out.
TEST(FleetHistory, SchemaThreeUpgraded) {
    SimulatedServer c("");
    ASSERT_NO_FATAL_FAILURE(old_database(c, "history-v3", "3"));
    RunResult r = fleet(c, {"history", "--config", "reports"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: reports/fleet.db: schema version 3 is older than this "
                     "runpak-fleet's 4: runpak-fleet record brings it up to date\n");
    reading(c, "old-01", {adapter("0000:04:00.0", "0", "8")}, "2026-12-01T10:00:00Z");
    r = fleet(c, {"record", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Db(c.path("reports/fleet.db")).value("PRAGMA user_version"), "4");
    r = fleet(c, {"history", "--host", "old-01", "reports"});
    EXPECT_EQ(r.out,
              "TIME                  HOST    EVENT       ADDRESS  PSID           VERSION          "
              "           RESULT\n"
              "2026-11-02T08:00:00Z  old-01  observed    04:00.0  MT_1090120019  2.7.1000         "
              "           upgrade\n"
              "2026-11-02T09:05:00Z  old-01  burn        04:00.0  MT_1090120019  2.7.1000 -> "
              "2.9.1000        burnt\n"
              "2026-11-02T09:06:00Z  old-01  activation  04:00.0  MT_1090120019  2.9.1000 (stored "
              "2.9.1000)  activated-live\n");
    r = fleet(c, {"durations", "--csv", "reports"});
    EXPECT_EQ(r.out, "psid,burns,burn_median,burn_p95,activations,activation_median,activation_p95"
                     "\r\nMT_1090120019,1,42.5,42.5,1,3.5,3.5\r\n");
    r = fleet(c, {"history", "--config", "--csv", "reports"});
    EXPECT_NE(r.out.find("2026-12-01T10:00:00Z,old-01,04:00.0,MT_1090120019,NUM_OF_VFS,0,0,8,\r\n"),
              std::string::npos)
        << r.out;
}

} // namespace

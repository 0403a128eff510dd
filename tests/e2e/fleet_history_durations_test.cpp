// SPDX-License-Identifier: GPL-2.0-or-later
// What the history keeps of each burn beyond its versions: the image's
// SHA-256 and how long the burn and the card's activation took, from
// runpak's own lines of the run and runpak-activate's document; and
// runpak-fleet durations, which the rollout's timeouts are taken from.
#include <gtest/gtest.h>

#include "fleet_history_scenario.h"

using namespace fleet_e2e;

namespace {

// Per PSID the count, median and 95th percentile of the burns that
// succeeded and of the activations that activated, each kind apart; a
// failed burn, a card already active and a burn logged by a runpak that
// told no time are left out of them.
TEST(FleetHistory, DurationsPerPsid) {
    SimulatedServer c("");
    // MT_A: 100, 120, 130 and 400 s: the median between the middle two, the
    // 95th percentile the longest; the failed burn's 5 s counts for nothing.
    timed_burn(c, "a1", "MT_A", "120.0");
    timed_burn(c, "a2", "MT_A", "400.0");
    timed_burn(c, "a3", "MT_A", "100.0");
    timed_burn(c, "a4", "MT_A", "130.0");
    timed_burn(c, "a5", "MT_A", "5.0", "failed");
    timed_activation(c, "a1", "MT_A", "activated-live", 2.5);
    timed_activation(c, "a2", "MT_A", "activated-reset", 1.5);
    timed_activation(c, "a3", "MT_A", "active", 0.1);
    // MT_B: one burn, no activation; an older runpak's burn without time.
    timed_burn(c, "b1", "MT_B", "90.4");
    c.write_file("reports/plan/b2.xml",
                 report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade", "MT_B")}));
    outcome_with_log(c, "b2", {{{"address", "04:00.0"}, {"result", "burnt"}}},
                     {burn_record("04:00.0", "MT_B", "success")});
    // MT_C: activations only, 20 values from 1 to 20 s: rank 19 is the 95th
    // percentile.
    for (int i = 1; i <= 20; i++)
        timed_activation(c, "c" + std::to_string(i), "MT_C", "activated-reset", i);
    RunResult r = fleet(c, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{},
         "PSID  BURNS  BURN_MEDIAN  BURN_P95  ACTIVATIONS  ACTIVATION_MEDIAN  ACTIVATION_P95\n"
         "MT_A  4      125.0        400.0     2            2.0                2.5\n"
         "MT_B  1      90.4         90.4      0            -                  -\n"
         "MT_C  0      -            -         20           10.5               19.0\n"},
        {{"--psid", "MT_B", "--json"},
         "[\n  {\n    \"psid\": \"MT_B\",\n    \"burns\": 1,\n    \"burn_median\": 90.4,\n"
         "    \"burn_p95\": 90.4,\n    \"activations\": 0,\n    \"activation_median\": null,\n"
         "    \"activation_p95\": null\n  }\n]\n"},
        {{"--psid", "MT_C", "--csv"},
         "psid,burns,burn_median,burn_p95,activations,activation_median,activation_p95\r\n"
         "MT_C,0,-,-,20,10.5,19.0\r\n"},
        {{"--psid", "MT_NONE", "--json"}, "[]\n"},
    };
    for (const Case &k : cases) {
        std::vector<std::string> args = {"durations"};
        args.insert(args.end(), k.args.begin(), k.args.end());
        args.push_back("reports");
        SCOPED_TRACE(testing::PrintToString(args));
        r = fleet(c, args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, k.out);
    }
    Db db(c.path("reports/fleet.db"));
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM burns WHERE seconds IS NULL"), "1");
    EXPECT_EQ(db.value("SELECT COUNT(*) FROM activation_adapters WHERE seconds IS NULL"), "0");
    // Only a reader: a missing database is named, not made.
    r = fleet(c, {"durations", "--db", "none.db"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "runpak-fleet: none.db: missing: runpak-fleet record makes it\n");
    EXPECT_EQ(fleet(c, {"durations"}).exit_code, 64);
}

// A real runpak -u's event log, as the rollout puts it into the outcome:
// the burn's time and the SHA-256 of the image runpak burnt come from
// runpak's own lines; an image runpak could not read gives no digest.
TEST(FleetHistory, BurnTimeAndImageFromRunpaksLines) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1090120019", "burn_delay_ms=300"));
    s.write_catalog(catalog({entry("MT_1090120019", "2.9.1000", "fw.bin")}));
    s.add_image("fw.bin", "MT_1090120019", "2.9.1000");
    ASSERT_EQ(s.run({"-s"}).exit_code, 0) << s.log();
    RunResult sum = s.run_direct({"sha256sum", "nic_fw/fw.bin"});
    ASSERT_EQ(sum.exit_code, 0) << sum.err;
    const std::string digest = sum.out.substr(0, 64);

    s.write_file("reports/plan/a.xml",
                 report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade")}));
    outcome_with_log(s, "a", {{{"address", "04:00.0"}, {"result", "burnt"}}}, lines_of(s.log()));
    // Another server's image was gone when runpak read it after the burn.
    s.write_file("reports/plan/b.xml",
                 report({device("04:00.0", "2.7.1000", "2.9.1000", "upgrade")}));
    std::string unread = burn_record("04:00.0", "MT_1090120019", "success");
    unread.replace(unread.find(std::string(64, 'c')), 64, "-");
    outcome_with_log(s, "b", {{{"address", "04:00.0"}, {"result", "burnt"}}},
                     {unread, logged("Burn duration: device 04:00.0, 183.4 s")});
    RunResult r = fleet(s, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    Db db(s.path("reports/fleet.db"));
    const std::string burn = "SELECT %s FROM burns b JOIN outcomes u ON b.outcome = u.id "
                             "WHERE u.host = ";
    auto of = [&](const std::string &column, const std::string &host) {
        std::string sql = burn;
        sql.replace(sql.find("%s"), 2, column);
        return db.value(sql + "'" + host + "'");
    };
    EXPECT_EQ(of("image_sha256", "a"), digest);
    EXPECT_GE(std::stod(of("seconds", "a")), 0.3);
    EXPECT_LT(std::stod(of("seconds", "a")), 60);
    EXPECT_EQ(of("COALESCE(image_sha256, 'none')", "b"), "none");
    EXPECT_EQ(of("seconds", "b"), "183.4");
    r = fleet(s, {"durations", "--json", "reports"});
    const nlohmann::json rows = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(rows.is_array() && rows.size() == 1) << r.out << r.err;
    EXPECT_EQ(rows[0]["burns"], 2);
    EXPECT_EQ(rows[0]["burn_p95"], 183.4);
}

// A burn whose server had no plan: runpak's record of the run tells its
// PSID and versions; without one, the history says "unknown" instead of
// an empty PSID and " -> ".
TEST(FleetHistory, BurnWithoutPlan) {
    SimulatedServer c("");
    outcome_with_log(c, "told", {{{"address", "04:00.0"}, {"result", "burnt"}}},
                     {burn_record("04:00.0", "MT_1090111023", "success")});
    fetched_at(c, "reports/outcome/told.json", "2026-12-01T11:00:00Z");
    // The rollout lost its connection during the burn: no lines of the run.
    outcome_with_log(c, "untold", {{{"address", "81:00.0"}, {"result", "unknown"}}}, {}, "unknown");
    fetched_at(c, "reports/outcome/untold.json", "2026-12-01T11:00:00Z");
    RunResult r = fleet(c, {"record", "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = fleet(c, {"history", "reports"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "TIME                  HOST    EVENT  ADDRESS  PSID           VERSION        "
                     "       RESULT\n"
                     "2026-12-01T11:00:00Z  told    burn   04:00.0  MT_1090111023  2.7.1000 -> "
                     "2.9.1000  burnt\n"
                     "2026-12-01T11:00:00Z  untold  burn   81:00.0  unknown        unknown        "
                     "       unknown\n");
}

} // namespace

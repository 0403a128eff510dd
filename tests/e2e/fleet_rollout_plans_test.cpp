// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plans and lock, as the rollout uses them: every server's plan
// in one call, and one rollout at a time on a reports directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fleet_history_scenario.h"
#include "special_files.h"

using namespace fleet_e2e;

namespace {

const std::string UP = "<action value=\"upgrade\"/>";

// The catalog: two versions for P_UP, one for P_TWO.
std::string fleet_catalog() {
    return catalog({entry("P_UP", "2.3.5", "up-2.3.5.bin"), entry("P_UP", "2.3.0", "up-2.3.0.bin"),
                    entry("P_TWO", "2.3.5", "two.bin")});
}

struct Server {
    SimulatedServer s;
    explicit Server(const std::string &description) : s(description) {
        s.write_catalog(fleet_catalog());
        s.add_image("up-2.3.5.bin", "P_UP", "2.3.5");
        s.add_image("up-2.3.0.bin", "P_UP", "2.3.0");
        s.add_image("two.bin", "P_TWO", "2.3.5");
    }
};

struct Controller {
    SimulatedServer c{""};
    Controller() { c.write_file("nic_fw/NICFWData.xml", fleet_catalog()); }

    void report(const std::string &host, Server &server) {
        RunResult r = server.s.run({"-d"});
        ASSERT_EQ(r.exit_code, 0) << host << r.err;
        c.write_file("reports/" + host + ".xml", server.s.file("nicdiscovery.xml"));
    }
    void outcome(const std::string &host, const std::string &json) {
        c.write_file("reports/outcome/" + host + ".json", json);
    }
    RunResult plans(std::vector<std::string> args) {
        args.insert(args.begin(), {"plans", "--catalog", "nic_fw/NICFWData.xml"});
        args.push_back("reports");
        return fleet(c, args);
    }
};

std::map<std::string, nlohmann::json> by_host(const RunResult &r) {
    std::map<std::string, nlohmann::json> servers;
    nlohmann::json json = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(json.is_discarded()) << r.out;
    if (!json.is_discarded())
        for (const auto &s : json["servers"])
            servers[s["host"].get<std::string>()] = s;
    return servers;
}

std::vector<std::string> strings(const nlohmann::json &list) {
    return list.get<std::vector<std::string>>();
}

} // namespace

// The timeouts of each server's runpak -u and activation come from the
// history where it knows the PSIDs burnt (its 95th percentile, 1.5 times and
// 60 s more), from the report's estimate (twice its 210 s) where it does not.
TEST(FleetRolloutPlans, TimeoutsFromTheHistory) {
    Controller ctl;
    Server both{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.0", "P_TWO")};
    Server up{adapter("04:00.0", "2.3.0", "P_UP")};
    Server current{adapter("04:00.0", "2.3.5", "P_UP")};
    ctl.report("both", both);
    ctl.report("up", up);
    ctl.report("current", current);
    // Servers of earlier rollouts, not in this one: P_UP burnt in 100 and
    // 300 s and activated in 20 s; P_TWO never.
    timed_burn(ctl.c, "h1", "P_UP", "100.0");
    timed_burn(ctl.c, "h2", "P_UP", "300.0");
    timed_activation(ctl.c, "h1", "P_UP", "activated-live", 20);
    const std::string db = "history.db";
    RunResult recorded = fleet(ctl.c, {"record", "--db", db, "reports"});
    ASSERT_EQ(recorded.exit_code, 0) << recorded.err;

    struct Case {
        const char *why;
        std::vector<std::string> db_args;
        std::map<std::string, std::pair<long, long>> timeouts; // host: burn, activation
    } cases[] = {
        {"no history: the report's estimate, no activation figure",
         {},
         {{"both", {2 * 420 + 300, 0}}, {"up", {2 * 210 + 300, 0}}, {"current", {0, 0}}}},
        {"P_UP's burn 300 * 1.5 + 60, P_TWO by its estimate; P_TWO's activation is unknown",
         {"--db", db},
         {{"both", {510 + 420 + 300, 0}},
          {"up", {510 + 300, 20 * 3 / 2 + 60}},
          {"current", {0, 0}}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.why);
        std::vector<std::string> args = k.db_args;
        for (const char *host : {"both", "up", "current"})
            args.insert(args.end(), {"--host", host});
        RunResult r = ctl.plans(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::map<std::string, nlohmann::json> s = by_host(r);
        for (const auto &[host, t] : k.timeouts) {
            EXPECT_EQ(s[host]["burn_timeout"], t.first) << host;
            EXPECT_EQ(s[host]["activation_timeout"], t.second) << host;
        }
        EXPECT_EQ(s["both"]["duration"], 420) << "the report's estimate stays as it was";
    }
    // The reports directory's own history is asked without --db.
    ASSERT_EQ(fleet(ctl.c, {"record", "reports"}).exit_code, 0);
    EXPECT_EQ(by_host(ctl.plans({"--host", "up"}))["up"]["burn_timeout"], 810);
    // A history that is named but cannot be read plans nothing.
    ctl.c.write_file("reports/plan/up.xml", "");
    RunResult r = ctl.plans({"--db", "none.db", "--host", "up"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "runpak-fleet: none.db: missing: runpak-fleet record makes it\n");
    EXPECT_EQ(ctl.c.file("reports/plan/up.xml"), "");
}

// One call plans a rollout: each server's state, its images and the time
// its burns may take; the outcomes that decide a retry; and a retry's plan
// that runpak -u then burns, without the adapter an earlier run burnt.
TEST(FleetRolloutPlans, PlansTheWholeRolloutInOneCall) {
    Controller ctl;
    Server burns{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.0", "P_TWO")};
    Server current{adapter("04:00.0", "2.3.5", "P_UP")};
    Server retry{adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.0", "2.3.0", "P_TWO")};
    ctl.report("burns", burns);
    ctl.report("current", current);
    ctl.report("retry", retry);
    ctl.report("done", current);
    ctl.report("stuck", burns);
    ctl.report("outside", burns);
    ctl.report("lost", burns);
    ctl.report("early", burns);
    ctl.c.write_file("reports/broken.xml", "<?xml version=\"1.0\"?>\n<nicdiscovery><devi");
    ctl.outcome("done", R"({"host": "done", "status": 0, "outcome": "burnt", "log": []})");
    ctl.outcome("stuck", R"({"host": "stuck", "status": null, "outcome": "unknown", "log": []})");
    // Lost during its burn, which may have run; lost before its burn.
    ctl.outcome("lost", R"({"host": "lost", "status": null, "outcome": "unreachable", "log": [],
        "adapters": [{"address": "04:00.0", "result": "unknown"}]})");
    ctl.outcome("early", R"({"host": "early", "status": null, "outcome": "unreachable",
        "log": [], "adapters": [{"address": "04:00.0", "result": "not burnt"}]})");
    ctl.outcome("retry", R"({"host": "retry", "status": 2, "outcome": "failed", "log": [],
        "adapters": [{"address": "04:00.0", "result": "burnt"},
                     {"address": "05:00.0", "result": "failed"}]})");

    RunResult r = ctl.plans({"--host", "burns",  "--host", "current", "--host", "gone",   "--host",
                             "done",   "--host", "stuck",  "--host",  "broken", "--host", "retry",
                             "--host", "lost",   "--host", "early",   "--also", "outside"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, nlohmann::json> s = by_host(r);
    struct Case {
        const char *host, *state;
        std::vector<std::string> images;
    } cases[] = {
        {"burns", "burn", {"two.bin", "up-2.3.5.bin"}},
        {"current", "nothing", {}},
        {"gone", "no report", {}},
        {"done", "already burnt", {}},
        {"stuck", "blocked", {}},
        {"broken", "unusable report", {}},
        {"retry", "burn", {"two.bin"}},
        {"lost", "blocked", {}},
        {"early", "burn", {"two.bin", "up-2.3.5.bin"}},
    };
    ASSERT_EQ(s.size(), std::size(cases)) << r.out;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(s[c.host]["state"], c.state);
        EXPECT_EQ(strings(s[c.host]["images"]), c.images);
    }
    EXPECT_EQ(s["burns"]["duration"], 420) << "two items of 210 s";
    EXPECT_EQ(s["retry"]["duration"], 210);
    EXPECT_EQ(strings(s["retry"]["earlier_burnt"]), std::vector<std::string>{"04:00.0"});
    EXPECT_EQ(strings(s["retry"]["lines"]),
              (std::vector<std::string>{"04:00.0 upgrade -> Nothing (burnt by an earlier run)",
                                        "05:00.0 upgrade -> upgrade"}));
    EXPECT_NE(s["stuck"]["reason"].get<std::string>().find("timed out"), std::string::npos);
    EXPECT_NE(
        s["lost"]["reason"].get<std::string>().find("could not be reached during its last burn"),
        std::string::npos);

    // What the files say afterwards.
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/current.json")["outcome"], "untouched");
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/gone.json")["outcome"], "untouched");
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/done.json")["outcome"], "burnt");
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/stuck.json")["outcome"], "unknown");
    EXPECT_FALSE(ctl.c.exists("reports/outcome/retry.json"));
    EXPECT_TRUE(ctl.c.exists("reports/outcome/retry.json.earlier"));
    EXPECT_TRUE(ctl.c.exists("reports/plan/outside.xml"));
    EXPECT_FALSE(ctl.c.exists("reports/outcome/outside.json"));
    EXPECT_EQ(json_file(ctl.c, "reports/rollout-run.json")["hosts"].size(), 9u);

    // The retry's plan on its server: runpak -u burns only what is left.
    retry.s.write_file("plan.xml", ctl.c.file("reports/plan/retry.xml"));
    RunResult u = retry.s.run({"-u", "plan.xml"});
    EXPECT_EQ(u.exit_code, 0) << u.err << retry.s.log();
    ASSERT_EQ(retry.s.burn_calls().size(), 1u);
    EXPECT_EQ(retry.s.burn_calls()[0][4], "05:00.0");

    // The outcome summary: the one left out of the run is "not in this run",
    // with its plan counted.
    RunResult o = fleet(ctl.c, {"outcome", "reports"});
    EXPECT_NE(o.out.find("not in this run 1"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("outside  not in this run  -       2"), std::string::npos) << o.out;

    // Planned again before the retry ran: the adapter burnt earlier stays out.
    r = ctl.plans({"--host", "retry"});
    EXPECT_EQ(strings(by_host(r)["retry"]["earlier_burnt"]), std::vector<std::string>{"04:00.0"});
}

// --check writes its plans to check-plan/ and changes nothing else; a
// second call on unchanged reports changes nothing.
TEST(FleetRolloutPlans, CheckAndUnchangedReportsChangeNothing) {
    Controller ctl;
    Server burns{adapter("04:00.0", "2.3.0", "P_UP")};
    Server current{adapter("04:00.0", "2.3.5", "P_UP")};
    ctl.report("burns", burns);
    ctl.report("current", current);

    RunResult r = ctl.plans({"--check", "--host", "burns", "--host", "current"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(ctl.c.exists("reports/check-plan/burns.xml"));
    for (const char *file :
         {"reports/plan/burns.xml", "reports/rollout-run.json", "reports/outcome/current.json"})
        EXPECT_FALSE(ctl.c.exists(file)) << file;

    r = ctl.plans({"--host", "burns", "--host", "current"});
    EXPECT_TRUE(by_host(r)["burns"]["changed"]);
    EXPECT_TRUE(by_host(r)["current"]["changed"]);
    // The unchanged plan keeps its file, and so its time, by which the
    // history tells a new plan.
    const std::string plan = special_files::identity_of(ctl.c.path("reports/plan/burns.xml"));
    r = ctl.plans({"--host", "burns", "--host", "current"});
    EXPECT_FALSE(by_host(r)["burns"]["changed"]) << r.out;
    EXPECT_FALSE(by_host(r)["current"]["changed"]) << r.out;
    EXPECT_EQ(special_files::identity_of(ctl.c.path("reports/plan/burns.xml")), plan);
}

// Names that would make a subdirectory, break HOST=LIST or hide a file are
// refused before anything is written.
TEST(FleetRolloutPlans, RefusesServerNamesThatCannotNameFiles) {
    Controller ctl;
    Server burns{adapter("04:00.0", "2.3.0", "P_UP")};
    ctl.report("burns", burns);
    for (const char *name : {"a/b", "a=b", ".hidden", ""}) {
        SCOPED_TRACE(name);
        RunResult r = ctl.plans({"--host", "burns", "--host", name});
        EXPECT_EQ(r.exit_code, 64) << "a command line that cannot be used";
        EXPECT_NE(r.err.find("a server name must not"), std::string::npos) << r.err;
        EXPECT_FALSE(ctl.c.exists("reports/plan/burns.xml"));
    }
}

namespace {

// A process of the test's own that lives until it is killed.
struct Sleeper {
    pid_t pid = -1;
    Sleeper() {
        const char *argv[] = {"sleep", "60", nullptr};
        posix_spawnp(&pid, "sleep", nullptr, nullptr, const_cast<char **>(argv), environ);
    }
    void end() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            (void)waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~Sleeper() { end(); }
};

} // namespace

// The lock stays taken while its holder lives and is free once it ends.
TEST(FleetRolloutPlans, LockHeldWhileTheHolderLives) {
    Controller ctl;
    ctl.c.write_file("reports/.keep", "");
    Sleeper first, second;
    ASSERT_GT(first.pid, 0);
    RunResult r = fleet(ctl.c, {"lock", "--while", std::to_string(first.pid), "reports"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    r = fleet(ctl.c, {"lock", "--while", std::to_string(second.pid), "reports"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("another rollout holds reports (ansible-playbook pid " +
                         std::to_string(first.pid) + ")"),
              std::string::npos)
        << r.err;

    first.end();
    // The holder notices within moments.
    for (int i = 0; i < 50 && r.exit_code != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r = fleet(ctl.c, {"lock", "--while", std::to_string(second.pid), "reports"});
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    second.end();

    r = fleet(ctl.c, {"lock", "--while", "1", "reports"});
    EXPECT_EQ(r.exit_code, 64) << "no process of its own to hold it for";
}

// keep writes a batch's outcomes, activation and configuration documents
// in one call, and writes nothing when any entry cannot be used.
TEST(FleetRolloutPlans, KeepWritesTheBatchOrNothing) {
    Controller ctl;
    ctl.c.write_file("reports/.keep", "");
    ctl.c.write_file("reports/s1.config.json", "{\"status\": 2}\n"); // discovery's reading
    const std::string batch =
        R"({"servers": [{"host": "s1", "activation": "{\"status\": 0}",
                          "config": "{\"status\": 3}", "config_after": "{\"status\": 0}\n",
                          "outcome": {"host": "s1", "status": 0, "outcome": "burnt", "log": []}},
                         {"host": "s2", "activation": null,
                          "outcome": {"host": "s2", "status": 2, "outcome": "failed", "log": []}}]})";
    RunResult r = ctl.c.run_direct({RUNPAK_FLEET_PATH, "keep", "reports"}, batch);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "kept 2 outcomes, 1 activation documents, 1 configuration documents\n");
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/s1.json")["outcome"], "burnt");
    EXPECT_EQ(json_file(ctl.c, "reports/outcome/s2.json")["status"], 2);
    EXPECT_EQ(ctl.c.file("reports/activation/s1.json"), "{\"status\": 0}\n");
    EXPECT_FALSE(ctl.c.exists("reports/activation/s2.json"));
    // The apply's document, and the reading after the activation, which
    // replaces the server's reading from discovery.
    EXPECT_EQ(ctl.c.file("reports/config/s1.json"), "{\"status\": 3}\n");
    EXPECT_EQ(ctl.c.file("reports/config/s1.after.json"), "{\"status\": 0}\n");
    EXPECT_EQ(ctl.c.file("reports/s1.config.json"), "{\"status\": 0}\n");
    EXPECT_FALSE(ctl.c.exists("reports/config/s2.json"));

    struct Case {
        const char *input, *error;
    } refused[] = {
        {R"({"servers": [{"host": "../s3", "outcome": {"host": "../s3"}}]})", "cannot name"},
        {R"({"servers": [{"host": "s3", "outcome": {"host": "s4"}}]})", "names another host"},
        {R"({"servers": [{"host": "s3", "outcome": {"host": "s3"}, "activation": 1}]})",
         "neither a text nor null"},
        {R"({"servers": [{"host": "s3", "outcome": {"host": "s3"}, "config_after": {}}]})",
         "the config_after of s3 is neither a text nor null"},
        {R"({"servers": [{"host": "s3", "outcome": {"host": "s3"}}, {"host": "s4"}]})",
         "no host or no outcome"},
        {"{\"servers\": [", "is not {"},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.input);
        r = ctl.c.run_direct({RUNPAK_FLEET_PATH, "keep", "reports"}, c.input);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_FALSE(ctl.c.exists("reports/outcome/s3.json"));
    EXPECT_FALSE(ctl.c.exists("s3.json"));
}

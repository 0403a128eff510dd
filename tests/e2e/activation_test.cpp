// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-activate end to end: the real program under umockdev, with the
// stand-ins for devlink and mstfwreset bound over the tools' installed
// paths and the routes and addresses of a network namespace of its own
// (tests/activation-sandbox.sh).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "activation_sandbox.h"
#include "scenario.h"
#include "server_description.h"
#include "simulated_server.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

const std::string DEVLINK = "/usr/sbin/devlink";

// A card function: stored firmware fw, running firmware (empty: the same).
std::string function(const std::string &address, const std::string &fw, const std::string &running,
                     const std::string &extra = "") {
    std::string line = address + " 15b3 1003 0200 15b3 0050 fw=" + fw + " psid=MT_0000000008";
    if (!running.empty())
        line += " running=" + running;
    return line + (extra.empty() ? "" : " " + extra) + "\n";
}

std::vector<std::string> live_patch(const std::string &address) {
    return {DEVLINK,  "dev",         "reload", "pci/" + address,
            "action", "fw_activate", "limit",  "no_reset"};
}

std::vector<std::string> reset(const std::string &address) {
    return {DEVLINK, "dev", "reload", "pci/" + address, "action", "fw_activate"};
}

const std::vector<std::string> HEALTH_SHOW = {DEVLINK, "-j", "health", "show"};

#define REQUIRE_SANDBOX()                                                                          \
    REQUIRE_SANDBOX_FOR("/usr/sbin/devlink", "/usr/bin/mstfwreset", "/usr/bin/mstconfig")

struct Setting {
    std::string network;                       // activation-sandbox.sh NETWORK lines
    std::optional<std::string> ssh_connection; // SSH_CONNECTION for the run
    std::string devlink = DEVLINK_STANDIN_PATH;
    std::string mstfwreset = MSTFWRESET_STANDIN_PATH;
    // Bound over /usr/bin/mstconfig; "": the sandbox hides it (a server
    // without the tool).
    std::string mstconfig = MSTCONFIG_STANDIN_PATH;
    std::optional<unsigned> as_user;
    RunSignal signal;                 // sent while it runs
    std::vector<int> ignored_signals; // ignored from its start
    // Interfaces of the description (net=) that the namespace does not
    // have, as if moved into another one; every other one it has.
    std::set<std::string> unseen;
    // LISTEN and CLIENT of a connection that a process named sshd holds
    // during the run (tests/standin/session_holder.cpp); empty for none.
    std::vector<std::string> sshd_session;
    // A shell command that changes the simulated sysfs just before the run,
    // from outside the program ($UMOCKDEV_DIR is umockdev's testbed).
    std::string sysfs_change;
};

Setting network(const std::string &lines,
                const std::optional<std::string> &ssh_connection = std::nullopt) {
    Setting setting;
    setting.network = lines;
    setting.ssh_connection = ssh_connection;
    return setting;
}

Setting with_devlink(const std::string &path) {
    Setting setting;
    setting.devlink = path;
    return setting;
}

// The sandbox's NETWORK: a bare interface for each of the description's
// that the setting's lines do not name (so that the namespace has what
// sysfs shows), then those lines.
std::string sandbox_network(const SimulatedServer &s, const Setting &setting) {
    std::set<std::string> named = setting.unseen;
    std::istringstream lines(setting.network);
    for (std::string line, name; std::getline(lines, line);)
        if (std::istringstream(line) >> name)
            named.insert(name);
    std::string error;
    const auto description = sim::parse_description(s.file("nic_fw/server.conf"), &error);
    EXPECT_TRUE(description) << error;
    std::string bare;
    for (const sim::PciFunction &f :
         description ? description->functions : std::vector<sim::PciFunction>{})
        for (const sim::NetInterface &n : f.net)
            if (named.insert(n.name).second)
                bare += n.name + "\n";
    return bare + setting.network;
}

// runpak-activate's wrapper: the sandbox, and the sshd session when asked for.
std::vector<std::string> sandbox(const SimulatedServer &s, const Setting &setting) {
    std::vector<std::string> wrapper = {"sh", ACTIVATION_SANDBOX_PATH, setting.devlink,
                                        setting.mstfwreset, sandbox_network(s, setting)};
    if (!setting.sshd_session.empty()) {
        wrapper.push_back(SESSION_HOLDER_PATH);
        wrapper.insert(wrapper.end(), setting.sshd_session.begin(), setting.sshd_session.end());
    }
    return wrapper;
}

RunResult activate(const SimulatedServer &s, const std::vector<std::string> &args,
                   const Setting &setting = {}) {
    RunOptions options;
    options.program = RUNPAK_ACTIVATE_PATH;
    options.wrapper = sandbox(s, setting);
    options.timeout_seconds = 60;
    options.as_user = setting.as_user;
    options.signal = setting.signal;
    options.ignored_signals = setting.ignored_signals;
    if (setting.ssh_connection)
        options.env.push_back({"SSH_CONNECTION", *setting.ssh_connection});
    options.env.push_back({"SANDBOX_MSTCONFIG", setting.mstconfig});
    if (setting.sysfs_change.empty())
        return s.run_with(args, options);
    options.program = "/bin/sh";
    std::vector<std::string> changed = {"-c", setting.sysfs_change + " && exec \"$@\"", "sh",
                                        RUNPAK_ACTIVATE_PATH};
    changed.insert(changed.end(), args.begin(), args.end());
    return s.run_with(changed, options);
}

// The same with --json after the arguments: the run of the tables.
RunResult activate_json(const SimulatedServer &s, std::vector<std::string> args,
                        const Setting &setting) {
    args.push_back("--json");
    return activate(s, args, setting);
}

// The devlink calls other than `dev info`; those other than `health show`
// too; and the handles `dev info` was asked about.
Calls besides_info(const SimulatedServer &s) {
    Calls out;
    for (const auto &c : s.calls_of("devlink"))
        if (!(c.size() == 5 && c[2] == "dev" && c[3] == "info"))
            out.push_back(c);
    return out;
}

Calls reloads(const SimulatedServer &s) {
    Calls out;
    for (const auto &c : besides_info(s))
        if (c != HEALTH_SHOW)
            out.push_back(c);
    return out;
}

std::set<std::string> info_handles(const SimulatedServer &s) {
    std::set<std::string> handles;
    for (const auto &c : s.calls_of("devlink"))
        if (c.size() == 5 && c[1] == "-j" && c[2] == "dev" && c[3] == "info")
            handles.insert(c[4]);
    return handles;
}

nlohmann::json parsed(const RunResult &r) {
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << r.out;
    return doc;
}

// The calls besides `dev info` that a run makes for the reloads: each
// card's health reporters read before its first reload and, when the
// document judged its health (it was activated and checked), after its last.
Calls with_health_reads(const Calls &reloads, const nlohmann::json &doc) {
    Calls out;
    for (size_t i = 0; i < reloads.size();) {
        const std::string address = reloads[i][3].substr(4);
        out.push_back(HEALTH_SHOW);
        for (; i < reloads.size() && reloads[i][3] == "pci/" + address; ++i)
            out.push_back(reloads[i]);
        for (const auto &a : doc["adapters"])
            if (a["address"] == address && !a["health"].is_null())
                out.push_back(HEALTH_SHOW);
    }
    return out;
}

// The event log's record of the card, with the tag its outcome (and its
// health after an activation) calls for.
void expect_record(const SimulatedServer &s, const std::string &address, const std::string &outcome,
                   bool healthy = true) {
    const std::string tag = outcome == "failed" || !healthy                       ? "[ERROR]    "
                            : outcome == "pending-reboot" || outcome == "unknown" ? "[WARNING]  "
                                                                                  : "[INFO]     ";
    int found = 0;
    for (const LogEntry &e : s.log_entries())
        if (e.text.rfind("Activation record: device " + address + ", ", 0) == 0) {
            ++found;
            EXPECT_EQ(e.tag, tag) << e.text;
            EXPECT_NE(e.text.find(", outcome " + outcome), std::string::npos) << e.text;
        }
    EXPECT_EQ(found, 1) << s.log();
}

const std::string CARD = "0000:04:00.0";
const std::string OTHER = "0000:81:00.0";

// CARD's record in the event log ends with its outcome and says why, as
// the document does.
void expect_record_reason(const SimulatedServer &s, const std::string &outcome,
                          const std::string &reason) {
    for (const LogEntry &e : s.log_entries())
        if (e.text.rfind("Activation record: device " + CARD + ", ", 0) == 0) {
            const std::string end =
                ", outcome " + outcome + (reason.empty() ? "" : ", " + reason) + "\n";
            EXPECT_EQ(e.text.substr(e.text.size() - std::min(e.text.size(), end.size())), end);
        }
}

// One case of the table: a server, its network, a command line, and what
// must come of it.
struct Case {
    const char *what; // what the case would catch
    std::string server;
    Setting setting;
    std::vector<std::string> args;
    int status;
    std::map<std::string, std::string> outcomes; // address -> outcome
    std::string reason; // part of CARD's reason; "=" before it: all of it; "": empty
    Calls devlink_reloads;
    Calls mstfwreset_calls;
    std::string running_after;                           // CARD's running firmware afterwards
    std::optional<nlohmann::json> health = std::nullopt; // CARD's health, when given
};

// A case's test name: what it catches, '_' for what a name cannot hold.
template <typename C> std::string case_name(const ::testing::TestParamInfo<C> &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

class ActivationTable : public ::testing::TestWithParam<Case> {};

TEST_P(ActivationTable, OutcomeStatusCallsAndLog) {
    REQUIRE_SANDBOX();
    const Case &c = GetParam();
    SimulatedServer s(c.server);
    RunResult r = activate_json(s, c.args, c.setting);
    ASSERT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();

    nlohmann::json doc = parsed(r);
    EXPECT_EQ(doc["status"], c.status);
    std::map<std::string, std::string> outcomes;
    std::map<std::string, bool> healthy;
    std::string card_reason;
    nlohmann::json card_health;
    for (const auto &a : doc["adapters"]) {
        outcomes[a["address"]] = a["outcome"];
        healthy[a["address"]] = a["health"].is_null() || a["health"]["healthy"] == true;
        // Only a card that was activated and checked is judged; one that
        // was not touched, or whose reset failed, is not.
        const std::string outcome = a["outcome"];
        if (outcome.rfind("activated-", 0) == 0) {
            EXPECT_TRUE(a["health"].is_object()) << a;
        } else if (outcome != "failed") {
            EXPECT_TRUE(a["health"].is_null()) << a;
        }
        if (a["address"] == CARD) {
            card_reason = a["reason"];
            card_health = a["health"];
        }
    }
    EXPECT_EQ(outcomes, c.outcomes) << r.out;
    if (c.reason.empty() || c.reason[0] == '=')
        EXPECT_EQ("=" + card_reason, "=" + c.reason.substr(c.reason.empty() ? 0 : 1));
    else
        EXPECT_NE(card_reason.find(c.reason), std::string::npos) << card_reason;

    EXPECT_EQ(reloads(s), c.devlink_reloads);
    EXPECT_EQ(besides_info(s), with_health_reads(c.devlink_reloads, doc));
    if (c.health) {
        EXPECT_EQ(card_health, *c.health) << card_health.dump();
    }
    EXPECT_EQ(s.calls_of("mstfwreset"), c.mstfwreset_calls);
    // Each card is asked about through its first function only.
    for (const std::string &handle : info_handles(s))
        EXPECT_TRUE(outcomes.count(handle.substr(4))) << handle;
    EXPECT_EQ(s.running_version("04:00.0"), c.running_after);
    for (const auto &[address, outcome] : c.outcomes)
        expect_record(s, address, outcome, healthy[address]);
    expect_record_reason(s, c.outcomes.at(CARD), card_reason);
}

// A reporter in the document's health; -1: null (not seen before, or after).
nlohmann::json reporter(const std::string &name, const char *state, int before, int after) {
    auto count = [](int n) { return n < 0 ? nlohmann::json() : nlohmann::json(n); };
    return {{"name", name},
            {"state", state ? nlohmann::json(state) : nlohmann::json()},
            {"errors_before", count(before)},
            {"errors_after", count(after)}};
}

nlohmann::json health(const std::string &links, const std::vector<nlohmann::json> &reporters,
                      bool healthy, const std::string &reason) {
    return {{"links", links},
            {"reporters", reporters.empty() ? nlohmann::json::array() : nlohmann::json(reporters)},
            {"healthy", healthy},
            {"reason", reason}};
}

const std::string PENDING = function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0");
const std::string REFUSED =
    function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 live=refuse link_back_ms=300");
// A second card, nothing pending, that carries the default route.
const std::string ROUTED_OTHER = function("81:00.0", "2.9.1000", "", "net=eth8");
const std::string ROUTE_ON_OTHER = "eth8 198.51.100.7/24 default\neth0 192.0.2.10/24\n";
const std::string ROUTE_ON_CARD = "eth8 198.51.100.7/24\neth0 192.0.2.10/24 default\n";
// Function .1 of the card holds the session's address; the route is elsewhere.
const std::string TWO_PORTS = REFUSED + function("04:00.1", "2.9.1000", "2.8.1000", "net=eth1");
const std::string SSH_ON_PORT_1 = "eth8 198.51.100.7/24 default\neth1 192.0.2.20/24\n";
const std::string SSH = "203.0.113.5 50122 192.0.2.20 22";

INSTANTIATE_TEST_SUITE_P(
    Cases, ActivationTable,
    ::testing::Values(
        // A run that reloads a card with nothing pending.
        Case{"nothing pending",
             function("04:00.0", "2.9.1000", "", "net=eth0"),
             {},
             {},
             0,
             {{CARD, "active"}},
             "",
             {},
             {},
             "2.9.1000"},
        // A live patch not tried, or not checked afterwards.
        Case{"live patch works",
             PENDING,
             {},
             {},
             0,
             {{CARD, "activated-live"}},
             "",
             {live_patch(CARD)},
             {},
             "2.9.1000"},
        // A reset without --allow-reset.
        Case{"live patch refused, no reset allowed",
             REFUSED,
             {},
             {},
             3,
             {{CARD, "pending-reboot"}},
             "a reset needs --allow-reset",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        // No reset after the refusal, or links not waited for after it.
        Case{"live patch refused, reset allowed",
             REFUSED,
             {},
             {"--allow-reset"},
             0,
             {{CARD, "activated-reset"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000"},
        // The reset guard that looks at the wrong card.
        Case{"default route on another card",
             REFUSED + ROUTED_OTHER,
             network(ROUTE_ON_OTHER),
             {"--allow-reset"},
             0,
             {{CARD, "activated-reset"}, {OTHER, "active"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000"},
        // A reset that cuts the server's default route.
        Case{"default route on the card",
             REFUSED + ROUTED_OTHER,
             network(ROUTE_ON_CARD),
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}, {OTHER, "active"}},
             "eth0 carries the default route",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        Case{"default route on the card, reset-all",
             REFUSED + ROUTED_OTHER,
             network(ROUTE_ON_CARD),
             {"--allow-reset-all"},
             0,
             {{CARD, "activated-reset"}, {OTHER, "active"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000"},
        // The session's interface on the card's second function, checked
        // through the first function only.
        Case{"SSH connection on the card",
             TWO_PORTS,
             network(SSH_ON_PORT_1, SSH),
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}},
             "eth1 holds 192.0.2.20, the local address of this SSH connection",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        Case{"SSH connection on the card, reset-all",
             TWO_PORTS,
             network(SSH_ON_PORT_1, SSH),
             {"--allow-reset-all"},
             0,
             {{CARD, "activated-reset"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000"},
        // The route on a bond over the card's port: the reset cuts it too.
        Case{"default route on a bond over the card",
             REFUSED + function("04:00.1", "2.9.1000", "2.8.1000", "net=eth1+bond0"),
             network("bond0 192.0.2.30/24 default\neth1\n"),
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}},
             "bond0 carries the default route",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        // IPv6: the default route, and the session's address.
        Case{"IPv6 default route on the card",
             REFUSED,
             network("eth0 2001:db8::10/64 default\n"),
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}},
             "eth0 carries the default route",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        Case{"IPv6 SSH connection on the card",
             REFUSED,
             network("eth0 2001:db8::10/64\neth8 198.51.100.7/24 default\n",
                     "2001:db8::5 50122 2001:db8::10 22"),
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}},
             "eth0 holds 2001:db8::10, the local address of this SSH connection",
             {live_patch(CARD)},
             {},
             "2.8.1000"},
        // Live patches are never refused for the connection.
        Case{"live patch on the routed card",
             PENDING,
             network(ROUTE_ON_CARD),
             {},
             0,
             {{CARD, "activated-live"}},
             "",
             {live_patch(CARD)},
             {},
             "2.9.1000"},
        // A reload taken for an activation without asking devlink again.
        Case{"running still old after the reload",
             function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 stays_old=1"),
             {},
             {},
             2,
             {{CARD, "failed"}},
             "running firmware is 2.8.1000 after the activation, stored 2.9.1000",
             {live_patch(CARD)},
             {},
             "2.8.1000",
             health("up", {}, false,
                    "running firmware is 2.8.1000 after the activation, stored 2.9.1000")},
        // A link that stays down taken for a success.
        Case{"a link not back in time",
             function("04:00.0", "2.9.1000", "2.8.1000",
                      "net=eth0,eth9:down live=refuse link_back_ms=never"),
             {},
             {"--allow-reset", "--wait", "1"},
             2,
             {{CARD, "failed"}},
             // eth9 was down before: not waited for.
             "=eth0 is not up again after 1 s (operstate down)",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000",
             health("down", {}, false, "eth0 is not up again after 1 s (operstate down)")},
        // A device without driver touched anyway, or taken for one with
        // nothing pending.
        Case{"a device unknown to devlink",
             function("04:00.0", "2.9.1000", "2.8.1000", "devlink=0") + ROUTED_OTHER,
             {},
             {"--allow-reset"},
             3,
             {{CARD, "unknown"}, {OTHER, "active"}},
             "kernel answers: No such device",
             {},
             {},
             "2.8.1000"},
        // One card named through both functions activated twice or through .1.
        Case{"two functions of one card",
             TWO_PORTS,
             {},
             {"--allow-reset", "04:00.1", "04:00.0"},
             0,
             {{CARD, "activated-reset"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000"},
        // A dry run that changes anything.
        Case{"dry run",
             REFUSED + ROUTED_OTHER,
             {},
             {"--dry-run", "--allow-reset"},
             3,
             {{CARD, "pending-reboot"}, {OTHER, "active"}},
             "dry run: would try a live patch (devlink dev reload pci/0000:04:00.0 action "
             "fw_activate limit no_reset), then a firmware reset",
             {},
             {},
             "2.8.1000"},
        // mstfwreset where devlink cannot reload, with the card's own address.
        Case{"devlink cannot reset, mstfwreset can",
             function("04:00.0", "2.9.1000", "2.8.1000",
                      "net=eth0 live=refuse reset=unsupported link_back_ms=200"),
             {},
             {"--allow-reset"},
             0,
             {{CARD, "activated-reset"}},
             "",
             {live_patch(CARD), reset(CARD)},
             {{"/usr/bin/mstfwreset", "-d", CARD, "-y", "--level", "3", "reset"}},
             "2.9.1000"},
        // A failed reset reported as pending or as a success.
        Case{"reset fails",
             function("04:00.0", "2.9.1000", "2.8.1000", "live=refuse reset=fail"),
             {},
             {"--allow-reset"},
             2,
             {{CARD, "failed"}},
             "firmware reset failed: Error: mlx5_core: FW activate command failed.",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.8.1000",
             // A card left in any state is not judged healthy or not.
             nullptr},
        // A kernel that says the firmware needs a reboot taken for a failed
        // reset, or sent on to mstfwreset for its "not supported".
        Case{"reset refused until a reboot",
             function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 live=refuse reset=reboot"),
             {},
             {"--allow-reset"},
             3,
             {{CARD, "pending-reboot"}},
             "=firmware reset refused: Error: mlx5_core: FW activate requires reboot.; kernel "
             "answers: Operation not supported",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.8.1000"},
        // An answer that is not JSON told as a device without versions.
        Case{"devlink's answer not JSON",
             function("04:00.0", "2.9.1000", "2.8.1000", "info=garbled") + ROUTED_OTHER,
             {},
             {"--allow-reset"},
             3,
             {{CARD, "unknown"}, {OTHER, "active"}},
             "=could not read the answer of devlink -j dev info pci/0000:04:00.0: not JSON; not "
             "touched",
             {},
             {},
             "2.8.1000"},
        // A failure hidden by a later card's success.
        Case{"failed and pending cards together",
             function("04:00.0", "2.9.1000", "2.8.1000", "stays_old=1") +
                 function("81:00.0", "2.9.1000", "2.8.1000", "live=refuse"),
             {},
             {},
             2,
             {{CARD, "failed"}, {OTHER, "pending-reboot"}},
             "running firmware is",
             {live_patch(CARD), live_patch(OTHER)},
             {},
             "2.8.1000"},
        // Errors counted since the driver loaded taken for new ones, or
        // another device's reporters (in error) taken for the card's.
        Case{"healthy after a live patch",
             function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 health=fw:3,fw_fatal:0") +
                 function("81:00.0", "2.9.1000", "", "health=fw_fatal:9:error"),
             {},
             {},
             0,
             {{CARD, "activated-live"}, {OTHER, "active"}},
             "",
             {live_patch(CARD)},
             {},
             "2.9.1000",
             health("up", {reporter("fw", "healthy", 3, 3), reporter("fw_fatal", "healthy", 0, 0)},
                    true, "")},
        // A canary passed whose firmware reports errors after its reset,
        // or the error blamed on the other card, which is not judged.
        Case{"a reporter's errors grow on reset",
             function("04:00.0", "2.9.1000", "2.8.1000",
                      "net=eth0 live=refuse link_back_ms=300 health=fw:0,fw_fatal:0 "
                      "health_after=fw:0,fw_fatal:2") +
                 ROUTED_OTHER,
             {},
             {"--allow-reset"},
             2,
             {{CARD, "activated-reset"}, {OTHER, "active"}},
             "=unhealthy: reporter fw_fatal reports 2 new errors (0 before, 2 after)",
             {live_patch(CARD), reset(CARD)},
             {},
             "2.9.1000",
             health("up", {reporter("fw", "healthy", 0, 0), reporter("fw_fatal", "healthy", 0, 2)},
                    false, "reporter fw_fatal reports 2 new errors (0 before, 2 after)")},
        // Only the counts compared, not the state they leave.
        Case{"a reporter in error after a live patch",
             function("04:00.0", "2.9.1000", "2.8.1000",
                      "net=eth0 health=fw_fatal:0 health_after=fw_fatal:1:error"),
             {},
             {},
             2,
             {{CARD, "activated-live"}},
             "=unhealthy: reporter fw_fatal reports 1 new error (0 before, 1 after) and is in "
             "state error",
             {live_patch(CARD)},
             {},
             "2.9.1000",
             health("up", {reporter("fw_fatal", "error", 0, 1)}, false,
                    "reporter fw_fatal reports 1 new error (0 before, 1 after) and is in state "
                    "error")},
        // A device without reporters taken for an unhealthy one, or not said.
        Case{"a device without reporters",
             PENDING,
             {},
             {},
             0,
             {{CARD, "activated-live"}},
             "",
             {live_patch(CARD)},
             {},
             "2.9.1000",
             health("up", {}, true,
                    "no health reporters: devlink reports none for pci/0000:04:00.0")},
        // A devlink older than health reporters: its refusal of the object
        // taken for an unhealthy card. The card has no interfaces.
        Case{"a devlink without health",
             function("04:00.0", "2.9.1000", "2.8.1000", "health=unsupported"),
             {},
             {},
             0,
             {{CARD, "activated-live"}},
             "",
             {live_patch(CARD)},
             {},
             "2.9.1000",
             health("none", {}, true,
                    "no health reporters: devlink health is not available (Object \"health\" "
                    "not found)")},
        // Reporters that cannot be read afterwards taken for healthy ones.
        Case{"health show fails after the activation",
             function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 health=fw:0 health_after=fail"),
             {},
             {},
             2,
             {{CARD, "activated-live"}},
             "=unhealthy: the health reporters cannot be read after the activation (devlink "
             "health show: kernel answers: Input/output error)",
             {live_patch(CARD)},
             {},
             "2.9.1000",
             health("up", {reporter("fw", nullptr, 0, -1)}, false,
                    "the health reporters cannot be read after the activation (devlink health "
                    "show: kernel answers: Input/output error)")}),
    case_name<Case>);

// The guards of a reset: what a reset of the card (eth0, 04:00.0) would
// cut, in a namespace where eth8 is the other card's (81:00.0, nothing
// pending). A guarded card waits for a reboot; otherwise it is reset.
// The reason is all the guards' texts, in the card's whole reason.
Case guarded(const char *what, const Setting &setting, const std::string &guards,
             const std::string &server = REFUSED + ROUTED_OTHER) {
    return Case{what,
                server,
                setting,
                {"--allow-reset"},
                3,
                {{CARD, "pending-reboot"}, {OTHER, "active"}},
                "=live patch refused (Error: mlx5_core: Live patch is not possible for this "
                "firmware.; kernel answers: Operation not permitted); reset refused: " +
                    guards + " (--allow-reset-all resets it anyway)",
                {live_patch(CARD)},
                {},
                "2.8.1000"};
}

Case with_reason(Case c, const std::string &reason) {
    c.reason = reason;
    return c;
}

Case reset_anyway(const char *what, const Setting &setting,
                  const std::vector<std::string> &args = {"--allow-reset"}) {
    return Case{what,    REFUSED + ROUTED_OTHER,
                setting, args,
                0,       {{CARD, "activated-reset"}, {OTHER, "active"}},
                "",      {live_patch(CARD), reset(CARD)},
                {},      "2.9.1000"};
}

Setting unseen(const std::string &lines, const std::set<std::string> &names) {
    Setting setting = network(lines);
    setting.unseen = names;
    return setting;
}

// The card's second function as sysfs shows it once its interface eth1 is
// in another network namespace (change), where this one has none or
// another eth1.
Setting moved(const std::string &lines, const std::string &change, bool namesake) {
    Setting setting = network(lines);
    if (!namesake)
        setting.unseen = {"eth1"};
    setting.sysfs_change = change;
    return setting;
}

const std::string ETH1 = "\"$UMOCKDEV_DIR/sys/bus/pci/devices/0000:04:00.1/net/eth1\"";

Setting sshd_holds(const std::string &lines, const std::string &listen, const std::string &client) {
    Setting setting = network(lines);
    setting.sshd_session = {listen, client};
    return setting;
}

// The card and the other card addressed, no default route yet.
const std::string BOTH = "eth8 198.51.100.7/24\neth0 192.0.2.10/24\n";
// The default route on the other card; the card addressed.
const std::string DEFAULT_ELSEWHERE = ROUTE_ON_OTHER;
// A routed host address on lo, as for anycast.
const std::string LO_ADDRESS = "ip addr add 10.1.1.1/32 dev lo\n";
const std::string TABLE_100 = "ip route add default dev eth0 table 100\n";

INSTANTIATE_TEST_SUITE_P(
    Guards, ActivationTable,
    ::testing::Values(
        // Only the main table looked at.
        guarded("default route in a table a rule selects",
                network(DEFAULT_ELSEWHERE + TABLE_100 + "ip rule add from 192.0.2.10 table 100\n"),
                "eth0 carries the default route of table 100"),
        reset_anyway("default route in a table no rule selects",
                     network(DEFAULT_ELSEWHERE + TABLE_100)),
        guarded("IPv6 default route in a table a rule selects",
                network("eth8 198.51.100.7/24 default\neth0 2001:db8::10/64\n"
                        "ip -6 route add default dev eth0 table 200\n"
                        "ip -6 rule add from 2001:db8::10 table 200\n"),
                "eth0 carries the default route of table 200"),
        // Only the first nexthop looked at.
        guarded("the card as second nexthop of a multipath route",
                network(BOTH + "ip route add default nexthop dev eth8 nexthop dev eth0\n"),
                "eth0 carries the default route"),
        guarded("the card in a nexthop group",
                network(BOTH + "ip nexthop add id 1 dev eth8\nip nexthop add id 2 dev eth0\n"
                               "ip nexthop add id 10 group 1/2\nip route add default nhid 10\n"),
                "eth0 carries the default route"),
        reset_anyway("a nexthop group on the other card",
                     network(BOTH + "ip nexthop add id 1 dev eth8\nip nexthop add id 10 group 1\n"
                                    "ip route add default nhid 10\n")),
        // Only 0.0.0.0/0 taken for a default route.
        guarded("a split default route",
                network(BOTH +
                        "ip route add 0.0.0.0/1 dev eth8\nip route add 128.0.0.0/1 dev eth0\n"),
                "eth0 carries the route 128.0.0.0/1"),
        reset_anyway("a quarter of the space is no default route",
                     network(DEFAULT_ELSEWHERE + "ip route add 64.0.0.0/2 dev eth0\n")),
        // The route's own device only, not what it sends through.
        guarded("a VXLAN whose underlay is the card",
                network(BOTH + "ip link add vx0 type vxlan id 42 remote 192.0.2.1 dstport 4789\n"
                               "ip link set vx0 up\nip route add default dev vx0\n"),
                "eth0 carries the default route (through vx0)"),
        // No remote: its far ends come from the forwarding database.
        guarded("a VXLAN whose local address is the card's",
                network(BOTH + "ip link add vx0 type vxlan id 42 local 192.0.2.10 dstport 4789\n"
                               "ip link set vx0 up\nip route add default dev vx0\n"),
                "eth0 carries the default route (through vx0)"),
        guarded("a VXLAN whose underlay cannot be told",
                network(BOTH + "ip link add vx0 type vxlan id 42 dstport 4789\n"
                               "ip link set vx0 up\nip route add default dev vx0\n"),
                "the default route runs over vx0, whose underlay cannot be told"),
        guarded("a VXLAN bound to the card",
                network(BOTH + "ip link add vx0 type vxlan id 42 dev eth0 dstport 4789\n"
                               "ip link set vx0 up\nip route add default dev vx0\n"),
                "eth0 carries the default route (through vx0)"),
        reset_anyway("a VXLAN over the other card",
                     network(BOTH + "ip link add vx0 type vxlan id 42 remote 198.51.100.1 dstport "
                                    "4789\nip link set vx0 up\nip route add default dev vx0\n")),
        guarded("a macvlan on the card",
                network("eth8 198.51.100.7/24\neth0\n"
                        "ip link add mv0 link eth0 type macvlan mode bridge\nip link set mv0 up\n"
                        "ip addr add 192.0.2.10/24 dev mv0\nip route add default dev mv0\n"),
                "eth0 carries the default route (through mv0)"),
        guarded("a bridge over the card",
                network("eth8 198.51.100.7/24\neth0\nip link add br0 type bridge\n"
                        "ip link set eth0 master br0\nip link set br0 up\n"
                        "ip addr add 192.0.2.10/24 dev br0\nip route add default dev br0\n"),
                "eth0 carries the default route (through br0)"),
        // An interface of the card's second function in another namespace.
        guarded("an interface this namespace cannot see", unseen(DEFAULT_ELSEWHERE, {"eth1"}),
                "eth1 is not in this network namespace, so its connections cannot be seen",
                REFUSED + function("04:00.1", "2.9.1000", "2.8.1000", "net=eth1") + ROUTED_OTHER),
        guarded("an interface moved into another namespace",
                moved(DEFAULT_ELSEWHERE, "rm -r " + ETH1, false),
                "0000:04:00.1 has network interfaces outside this network namespace",
                REFUSED + function("04:00.1", "2.9.1000", "2.8.1000", "net=eth1") + ROUTED_OTHER),
        // sysfs of another namespace, whose eth1 is not this one's.
        guarded("an interface of another index",
                moved(DEFAULT_ELSEWHERE, "echo 999 > " + ETH1 + "/ifindex", true),
                "eth1 is not in this network namespace, so its connections cannot be seen",
                REFUSED + function("04:00.1", "2.9.1000", "2.8.1000", "net=eth1") + ROUTED_OTHER),
        // Where the session's local address lives, not its route.
        guarded("SSH: local address on lo, client routed over the card",
                network(DEFAULT_ELSEWHERE + LO_ADDRESS + "ip route add 203.0.113.0/24 dev eth0\n",
                        "203.0.113.5 50122 10.1.1.1 22"),
                "eth0 carries the route to 203.0.113.5, the client of this SSH connection"),
        reset_anyway("SSH: local address on lo, client routed elsewhere",
                     network(DEFAULT_ELSEWHERE + LO_ADDRESS, "203.0.113.5 50122 10.1.1.1 22")),
        guarded("SSH: client on the card's subnet",
                network(DEFAULT_ELSEWHERE, "192.0.2.77 50122 198.51.100.7 22"),
                "eth0 carries the route to 192.0.2.77, the client of this SSH connection"),
        guarded("SSH: IPv6 client routed over the card",
                network("eth8 198.51.100.7/24 default\neth0 2001:db8::10/64\n"
                        "ip -6 addr add 2001:db8:ff::1/128 dev lo\n"
                        "ip -6 route add 2001:db8:5::/48 dev eth0\n",
                        "2001:db8:5::9 50122 2001:db8:ff::1 22"),
                "eth0 carries the route to 2001:db8:5::9, the client of this SSH connection"),
        // A session that cannot be read taken for none.
        guarded("SSH: a malformed SSH_CONNECTION",
                network(DEFAULT_ELSEWHERE, "203.0.113.5 50122 192.0.2.20"),
                "SSH_CONNECTION \"203.0.113.5 50122 192.0.2.20\" cannot be read, so this "
                "session's route is unknown"),
        // The collection's value where it runs on the server itself.
        reset_anyway("SSH: an empty SSH_CONNECTION is no session", network(DEFAULT_ELSEWHERE, "")),
        reset_anyway("SSH: a malformed SSH_CONNECTION, reset-all",
                     network(DEFAULT_ELSEWHERE, "203.0.113.5 50122 192.0.2.20"),
                     {"--allow-reset-all"}),
        // Without SSH_CONNECTION (plain sudo) no session guarded at all.
        // (The PID varies: a part of the reason.)
        with_reason(guarded("sshd holds a session on the card",
                            sshd_holds(DEFAULT_ELSEWHERE + LO_ADDRESS, "192.0.2.10", "10.1.1.1"),
                            ""),
                    "reset refused: eth0 holds 192.0.2.10, the local address of an SSH "
                    "connection of sshd (PID "),
        // The client's end is no sshd's: its address on the card guards nothing.
        reset_anyway("sshd holds a session elsewhere",
                     sshd_holds(DEFAULT_ELSEWHERE + LO_ADDRESS, "10.1.1.1", "192.0.2.10"))),
    case_name<Case>);

// The operator's view: progress lines, then the table; the log's steps.
TEST(Activation, ConsoleTableAndLog) {
    REQUIRE_SANDBOX();
    SimulatedServer s(REFUSED + function("81:00.0", "2.9.1000", "", ""));
    RunResult r = activate(s, {"--allow-reset"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Live patch of 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 action "
                     "fw_activate limit no_reset)\n"
                     "Resetting 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 action "
                     "fw_activate)\n"
                     "Address       PSID           Running   Stored    Outcome          Reason\n"
                     "0000:04:00.0  MT_0000000008  2.9.1000  2.9.1000  activated-reset  -\n"
                     "0000:81:00.0  MT_0000000008  2.9.1000  2.9.1000  active           -\n");
    EXPECT_EQ(r.err, "");
    std::vector<std::string> texts;
    for (const LogEntry &e : s.log_entries()) {
        EXPECT_TRUE(is_ctime_stamp(e.stamp)) << e.stamp;
        // Lines end as runpak's do: with a line feed, so an empty line follows.
        texts.push_back(e.tag + e.text);
    }
    EXPECT_EQ(
        texts,
        (std::vector<std::string>{
            std::string("[INFO]     Activation run started: runpak-activate --allow-reset\n"),
            std::string(
                "[INFO]     Activating firmware 2.9.1000 on 0000:04:00.0 (running 2.8.1000) by "
                "a live patch: devlink dev reload pci/0000:04:00.0 action fw_activate limit "
                "no_reset\n"),
            std::string(
                "[WARNING]  Live patch of 0000:04:00.0 refused: Error: mlx5_core: Live patch is "
                "not possible for this firmware.; kernel answers: Operation not permitted\n"),
            std::string(
                "[INFO]     Firmware reset of 0000:04:00.0: devlink dev reload pci/0000:04:00.0 "
                "action fw_activate\n"),
            std::string("[INFO]     Health of 0000:04:00.0 after the activation: healthy (no "
                        "health reporters: devlink reports none for pci/0000:04:00.0); links "
                        "up\n"),
            std::string(
                "[INFO]     Activation record: device 0000:04:00.0, PSID MT_0000000008, running "
                "2.9.1000, stored 2.9.1000, outcome activated-reset\n"),
            std::string(
                "[INFO]     Activation record: device 0000:81:00.0, PSID MT_0000000008, running "
                "2.9.1000, stored 2.9.1000, outcome active\n"),
            std::string("[INFO]     Activation run ended with status 0\n")}));
}

// A card whose firmware reports new errors after its live patch: the
// table's reason and the log say so, the outcome stays what was done, and
// the run ends with 2.
TEST(Activation, UnhealthyCardInTableAndLog) {
    REQUIRE_SANDBOX();
    SimulatedServer s(function("04:00.0", "2.9.1000", "2.8.1000",
                               "net=eth0 health=fw:1,fw_fatal:0 health_after=fw:4,fw_fatal:0"));
    RunResult r = activate(s, {});
    ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "Live patch of 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 action "
                     "fw_activate limit no_reset)\n"
                     "Address       PSID           Running   Stored    Outcome         Reason\n"
                     "0000:04:00.0  MT_0000000008  2.9.1000  2.9.1000  activated-live  unhealthy: "
                     "reporter fw reports 3 new errors (1 before, 4 after)\n");
    std::vector<std::string> texts;
    for (const LogEntry &e : s.log_entries())
        texts.push_back(e.tag + e.text);
    ASSERT_GE(texts.size(), 3u) << s.log();
    EXPECT_EQ(std::vector<std::string>(texts.end() - 3, texts.end()),
              (std::vector<std::string>{
                  "[ERROR]    Health of 0000:04:00.0 after the activation: unhealthy (reporter fw "
                  "reports 3 new errors (1 before, 4 after)); links up; reporter fw healthy, "
                  "errors 1 before, 4 after; reporter fw_fatal healthy, errors 0 before, 0 "
                  "after\n",
                  "[ERROR]    Activation record: device 0000:04:00.0, PSID MT_0000000008, running "
                  "2.9.1000, stored 2.9.1000, outcome activated-live, unhealthy: reporter fw "
                  "reports 3 new errors (1 before, 4 after)\n",
                  "[ERROR]    Activation run ended with status 2\n"}))
        << s.log();
    EXPECT_EQ(s.calls_of("devlink"), (Calls{{DEVLINK, "-j", "dev", "info", "pci/" + CARD},
                                            HEALTH_SHOW,
                                            live_patch(CARD),
                                            {DEVLINK, "-j", "dev", "info", "pci/" + CARD},
                                            HEALTH_SHOW}));
}

// A guard that holds says why on the console and in the log, and nothing
// is reset; a dry run says the same before anything is done.
TEST(Activation, HeldGuardSaysWhy) {
    REQUIRE_SANDBOX();
    SimulatedServer s(REFUSED + ROUTED_OTHER);
    // A value that is no session: the guard cannot tell which route it takes.
    const Setting setting = network(DEFAULT_ELSEWHERE, "203.0.113.5 50122 192.0.2.20");
    const std::string held =
        "reset refused: SSH_CONNECTION \"203.0.113.5 50122 192.0.2.20\" cannot be read, so this "
        "session's route is unknown (--allow-reset-all resets it anyway)";
    RunResult dry = activate(s, {"--allow-reset", "--dry-run"}, setting);
    EXPECT_EQ(dry.exit_code, 3) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("pending-reboot  dry run: would try a live patch (devlink dev reload "
                           "pci/0000:04:00.0 action fw_activate limit no_reset); " +
                           held + "\n"),
              std::string::npos)
        << dry.out;
    EXPECT_TRUE(reloads(s).empty());

    RunResult r = activate(s, {"--allow-reset"}, setting);
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "Live patch of 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 action "
                     "fw_activate limit no_reset)\n"
                     "Address       PSID           Running   Stored    Outcome         Reason\n"
                     "0000:04:00.0  MT_0000000008  2.8.1000  2.9.1000  pending-reboot  live patch "
                     "refused (Error: mlx5_core: Live patch is not possible for this firmware.; "
                     "kernel answers: Operation not permitted); " +
                         held +
                         "\n"
                         "0000:81:00.0  MT_0000000008  2.9.1000  2.9.1000  active          -\n");
    EXPECT_EQ(reloads(s), (Calls{live_patch(CARD)}));
    EXPECT_TRUE(s.calls_of("mstfwreset").empty());
    EXPECT_NE(s.log().find("[WARNING]  "), std::string::npos);
    EXPECT_NE(s.log().find("outcome pending-reboot, live patch refused (Error: mlx5_core: Live "
                           "patch is not possible for this firmware.; kernel answers: Operation "
                           "not permitted); " +
                           held + "\n"),
              std::string::npos)
        << s.log();
}

// What devlink says reaches the console and the log as one printable line.
TEST(Activation, DevlinkTextIsShownPrintable) {
    REQUIRE_SANDBOX();
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.9.1000 running=2.8%0A1000 "
                      "psid=MT%1B[31mX\n");
    RunResult r = activate(s, {"--dry-run"});
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("0000:04:00.0  MT?[31mX  2.8?1000  2.9.1000  pending-reboot  dry run:"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(s.log().find('\x1b'), std::string::npos);
    EXPECT_NE(s.log().find("PSID MT?[31mX, running 2.8?1000, stored 2.9.1000"), std::string::npos)
        << s.log();
}

// A card whose reset mstfwreset does, in a second.
const std::string BY_MSTFWRESET =
    function("04:00.0", "2.9.1000", "2.8.1000",
             "net=eth0 live=refuse reset=unsupported mstfwreset_delay_ms=1000 link_back_ms=300");

// The table runpak-activate prints for the card reset at hand and, when
// there is one, the later card an interrupt left alone.
std::string interrupted_table(int signal, bool later_card) {
    std::string table = "Address       PSID           Running   Stored    Outcome          Reason\n"
                        "0000:04:00.0  MT_0000000008  2.9.1000  2.9.1000  activated-reset  -\n";
    if (later_card)
        table += "0000:81:00.0  -              -         -         unknown          not looked "
                 "at: signal " +
                 std::to_string(signal) + " arrived\n";
    return table;
}

// The signal sent to runpak-activate alone, or to its process group, once
// the reset of CARD started by devlink or by mstfwreset (the stand-ins
// record their call as they start).
Setting during_reset(int signal, bool to_group, bool by_mstfwreset) {
    Setting setting;
    setting.signal.number = signal;
    setting.signal.to_group = to_group;
    setting.signal.when = [by_mstfwreset](const SimulatedServer &srv, const RunResult &) {
        if (by_mstfwreset)
            return !srv.calls_of("mstfwreset").empty();
        const Calls devlink = srv.calls_of("devlink");
        return std::find(devlink.begin(), devlink.end(), reset(CARD)) != devlink.end();
    };
    return setting;
}

// SIGINT, SIGTERM or SIGHUP while a card is reset, to runpak-activate alone
// or to its whole process group as ctrl-c at the terminal sends it: the
// reset is not cut, it is checked and recorded as it went, no later card is
// looked at, and the run ends with 3 and says that it was interrupted.
TEST(Activation, InterruptFinishesTheCardAtHand) {
    REQUIRE_SANDBOX();
    const std::string by_devlink =
        function("04:00.0", "2.9.1000", "2.8.1000",
                 "net=eth0 live=refuse reload_delay_ms=1000 link_back_ms=300");
    const std::string later = function("81:00.0", "2.9.1000", "2.8.1000", "");
    const std::vector<std::string> mstfwreset = {
        "/usr/bin/mstfwreset", "-d", CARD, "-y", "--level", "3", "reset"};
    struct Case {
        const char *breaks;
        std::string server;
        int signal;
        bool to_group;
        Calls mstfwreset_calls; // none: devlink resets the card
    } cases[] = {
        {"SIGTERM to runpak-activate alone", by_devlink + later, SIGTERM, false, {}},
        {"ctrl-c at the terminal ends devlink before it answers, the reset taken for failed",
         by_devlink + later,
         SIGINT,
         true,
         {}},
        {"SIGTERM to the process group cuts mstfwreset half way",
         BY_MSTFWRESET + later,
         SIGTERM,
         true,
         {mstfwreset}},
        {"a hang-up during the last card's reset ends the run with 0, as a complete one",
         BY_MSTFWRESET,
         SIGHUP,
         true,
         {mstfwreset}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(c.server);
        const bool later_card = c.server.find("81:00.0") != std::string::npos;
        const bool by_mstfwreset_tool = !c.mstfwreset_calls.empty();
        RunResult r =
            activate(s, {"--allow-reset"}, during_reset(c.signal, c.to_group, by_mstfwreset_tool));

        ASSERT_TRUE(r.signal_sent);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err << s.log();
        std::string progress = "Live patch of 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 "
                               "action fw_activate limit no_reset)\n"
                               "Resetting 0000:04:00.0 (devlink dev reload pci/0000:04:00.0 "
                               "action fw_activate)\n";
        if (by_mstfwreset_tool)
            progress += "Resetting 0000:04:00.0 (mstfwreset -d 0000:04:00.0 -y --level 3 reset)\n";
        EXPECT_EQ(r.out, progress + interrupted_table(c.signal, later_card));
        EXPECT_EQ(r.err, "runpak-activate: interrupted by signal " + std::to_string(c.signal) +
                             ": the card at hand was finished and checked, and no further card "
                             "looked at\n");
        // The reset ran to its end, and nothing else was started.
        EXPECT_EQ(s.running_version("04:00.0"), "2.9.1000") << "the reset was cut";
        EXPECT_EQ(reloads(s), (Calls{live_patch(CARD), reset(CARD)}));
        EXPECT_EQ(s.calls_of("mstfwreset"), c.mstfwreset_calls);
        EXPECT_EQ(info_handles(s), std::set<std::string>{"pci/" + CARD});
        if (later_card) {
            EXPECT_EQ(s.running_version("81:00.0"), "2.8.1000");
        }
        // The log tells what happened: the card reset and checked, the later
        // one not looked at, the signal, and the run's end; nothing failed.
        expect_record(s, CARD, "activated-reset");
        if (later_card) {
            expect_record(s, OTHER, "unknown");
        }
        std::vector<std::string> texts;
        for (const LogEntry &e : s.log_entries()) {
            EXPECT_NE(e.tag, "[ERROR]    ") << e.text;
            texts.push_back(e.tag + e.text);
        }
        ASSERT_GE(texts.size(), 2u) << s.log();
        EXPECT_EQ(std::vector<std::string>(texts.end() - 2, texts.end()),
                  (std::vector<std::string>{
                      "[WARNING]  Signal " + std::to_string(c.signal) +
                          " arrived during the run; the card at hand was finished and checked, "
                          "and no further card looked at\n",
                      "[WARNING]  Activation run ended with status 3\n"}))
            << s.log();
    }
}

// A hang-up the run was started to ignore (nohup) stays ignored: the run
// goes on to the later card and ends as a complete one.
TEST(Activation, IgnoredHangUpStaysIgnored) {
    REQUIRE_SANDBOX();
    SimulatedServer s(BY_MSTFWRESET + function("81:00.0", "2.9.1000", "2.8.1000", ""));
    Setting setting = during_reset(SIGHUP, true, true);
    setting.ignored_signals = {SIGHUP};
    RunResult r = activate(s, {"--allow-reset", "--json"}, setting);
    ASSERT_TRUE(r.signal_sent);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(r.err, "");
    const nlohmann::json doc = parsed(r);
    EXPECT_EQ(doc["adapters"][0]["outcome"], "activated-reset") << r.out;
    EXPECT_EQ(doc["adapters"][1]["outcome"], "activated-live") << r.out;
    EXPECT_EQ(s.running_version("81:00.0"), "2.9.1000");
}

// The agreed document: every field of every adapter, and nothing else on
// standard output.
TEST(Activation, JsonDocument) {
    REQUIRE_SANDBOX();
    SimulatedServer s(function("04:00.0", "2.10.2000", "2.9.1000", "live=refuse"));
    RunResult r = activate(s, {"--json"});
    ASSERT_EQ(r.exit_code, 3) << r.err;
    nlohmann::json expected = {
        {"adapters",
         {{{"address", "0000:04:00.0"},
           {"psid", "MT_0000000008"},
           {"running", "2.9.1000"},
           {"stored", "2.10.2000"},
           {"outcome", "pending-reboot"},
           {"reason", "live patch refused (Error: mlx5_core: Live patch is not possible for this "
                      "firmware.; kernel answers: Operation not permitted); a reset needs "
                      "--allow-reset"},
           {"seconds", 0},
           {"health", nullptr},
           {"config", {{"pending", nlohmann::json::array()}, {"verified", nullptr}}}}}},
        {"config_not_checked", ""},
        {"status", 3}};
    nlohmann::json doc = parsed(r);
    // The card's time is measured: a number, below the test's own time.
    nlohmann::json &seconds = doc["adapters"][0]["seconds"];
    ASSERT_TRUE(seconds.is_number()) << r.out;
    EXPECT_GE(seconds.get<double>(), 0);
    EXPECT_LT(seconds.get<double>(), 60);
    seconds = 0;
    EXPECT_EQ(doc, expected);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "more than the document:\n" << r.out;
}

// Each card's seconds are its own: a live patch the kernel takes 400 ms for
// shows on that card, not on the one before it.
TEST(Activation, SecondsPerCard) {
    REQUIRE_SANDBOX();
    SimulatedServer s(function("04:00.0", "2.9.1000", "2.9.1000", "") +
                      function("81:00.0", "2.9.1000", "2.8.1000", "reload_delay_ms=400"));
    RunResult r = activate(s, {"--json"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    const nlohmann::json doc = parsed(r);
    ASSERT_EQ(doc["adapters"].size(), 2u) << r.out;
    EXPECT_EQ(doc["adapters"][0]["outcome"], "active") << r.out;
    EXPECT_EQ(doc["adapters"][1]["outcome"], "activated-live") << r.out;
    EXPECT_LT(doc["adapters"][0]["seconds"].get<double>(), 0.4) << r.out;
    EXPECT_GE(doc["adapters"][1]["seconds"].get<double>(), 0.4) << r.out;
    EXPECT_LT(doc["adapters"][1]["seconds"].get<double>(), 60) << r.out;
}

// While a runpak run burns, runpak-activate does not start, and asks devlink nothing.
TEST(Activation, LockHeldByABurningRunpak) {
    REQUIRE_SANDBOX();
    SimulatedServer s(function("04:00.0", "2.9.1000", "2.8.1000", "burn_hold=1"));
    s.write_catalog(scenario::catalog({scenario::entry("MT_0000000008", "2.10.2000", "a.bin")}));
    s.add_image("a.bin", "MT_0000000008", "2.10.2000");
    std::future<RunResult> burn = std::async(std::launch::async, [&] { return s.run({"-s"}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.burn_calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool burning = !s.burn_calls().empty();
    RunResult r = burning ? activate(s, {"--allow-reset"}) : RunResult{};
    s.write_file("nic_fw/burn.release", "");
    RunResult burnt = burn.get();
    ASSERT_TRUE(burning) << "the burn never started: " << burnt.out << burnt.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("holds the run lock"), std::string::npos) << r.err;
    EXPECT_TRUE(s.calls_of("devlink").empty());
    EXPECT_EQ(burnt.exit_code, 0) << burnt.out << burnt.err;
}

// Where devlink cannot reset the card and mstfwreset may not be used,
// nothing is reset: the card waits for a reboot, and the run says why.
TEST(Activation, NoUsableResetToolLeavesTheCardPending) {
    REQUIRE_SANDBOX();
    SimulatedServer s(function("04:00.0", "2.9.1000", "2.8.1000", "live=refuse reset=unsupported"));
    std::filesystem::copy_file(MSTFWRESET_STANDIN_PATH, s.path("mstfwreset"));
    chmod(s.path("mstfwreset").c_str(), 0775);
    Setting setting;
    setting.mstfwreset = s.path("mstfwreset");
    RunResult r = activate(s, {"--allow-reset", "--json"}, setting);
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    const nlohmann::json adapter = parsed(r)["adapters"][0];
    EXPECT_EQ(adapter["outcome"], "pending-reboot");
    EXPECT_EQ(adapter["reason"],
              "devlink cannot reset the card (Error: devlink: Requested reload action is not "
              "supported by the driver.; kernel answers: Operation not supported) and "
              "/usr/bin/mstfwreset may be changed by others than root");
    EXPECT_NE(r.err.find("Refusing to use /usr/bin/mstfwreset as root"), std::string::npos)
        << r.err;
    EXPECT_TRUE(s.calls_of("mstfwreset").empty());
    EXPECT_EQ(reloads(s), (Calls{live_patch(CARD), reset(CARD)}));
}

// Set-up errors end with 1 before any device is looked at.
TEST(Activation, SetupErrors) {
    REQUIRE_SANDBOX();
    SimulatedServer s(PENDING);
    // A stand-in that group members may replace, in devlink's place.
    s.write_file("devlink", "");
    std::filesystem::copy_file(DEVLINK_STANDIN_PATH, s.path("devlink"),
                               std::filesystem::copy_options::overwrite_existing);
    chmod(s.path("devlink").c_str(), 0775);
    s.write_file("not-executable", "");
    chmod(s.path("not-executable").c_str(), 0644);
    // The user of the "not root" case reaches the server's files.
    chmod(std::filesystem::path(s.dir()).parent_path().c_str(), 0755);
    Setting nobody;
    nobody.as_user = 65534;
    // A command line that cannot be used ends with the status runpak-catalog
    // and runpak-fleet use; a server the run cannot work on with 1.
    constexpr int USAGE = 64;
    struct Bad {
        const char *what;
        std::vector<std::string> args;
        Setting setting;
        int status;
        std::string message;
    } cases[] = {
        {"unknown option", {"--reset"}, {}, USAGE, "unknown option \"--reset\""},
        {"wait not a number", {"--wait", "2m"}, {}, USAGE, "--wait wants whole seconds"},
        {"wait negative", {"--wait", "-1"}, {}, USAGE, "--wait wants whole seconds"},
        {"not an address", {"04:00"}, {}, USAGE, "\"04:00\" is not a PCI address"},
        {"trailing garbage", {"04:00.0x"}, {}, USAGE, "is not a PCI address"},
        {"no adapter there", {"05:00.0"}, {}, 1, "no adapter of vendor 15b3 at 05:00.0"},
        {"devlink others may change",
         {},
         with_devlink(s.path("devlink")),
         1,
         "Refusing to use /usr/sbin/devlink as root"},
        {"devlink not executable",
         {},
         with_devlink(s.path("not-executable")),
         1,
         "cannot run devlink: /usr/sbin/devlink is not an executable file"},
        {"not root", {}, nobody, 1, "must be run as root"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        // Memcheck cannot write its log as another user.
        if (c.setting.as_user && SimulatedServer::under_memcheck())
            continue;
        RunResult r = activate(s, c.args, c.setting);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Usage: runpak-activate") != std::string::npos, c.status == USAGE)
            << r.err;
        EXPECT_TRUE(reloads(s).empty());
    }
    RunResult help = activate(s, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: runpak-activate [--allow-reset | --allow-reset-all]", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find("ends with status 64"), std::string::npos) << help.out;
    EXPECT_EQ(s.running_version("04:00.0"), "2.8.1000");
}

// Configuration set for the next boot that a firmware reset loads: SR-IOV
// on with 8 VFs, both waiting (current 0).
const std::string WAITING = "cfg_SRIOV_EN=0/0/1 cfg_NUM_OF_VFS=0/0/8";
const std::string WAITING_TEXT = "NUM_OF_VFS 0 -> 8, SRIOV_EN False(0) -> True(1)";
const nlohmann::json WAITING_KEYS = {
    {{"key", "NUM_OF_VFS"}, {"current", "0"}, {"next_boot", "8"}},
    {{"key", "SRIOV_EN"}, {"current", "False(0)"}, {"next_boot", "True(1)"}}};
const std::vector<std::string> CONFIG_QUERY = {"/usr/bin/mstconfig", "-e", "-d", CARD, "q"};

nlohmann::json config_of(const nlohmann::json &pending, const nlohmann::json &verified) {
    return {{"pending", pending}, {"verified", verified}};
}

// One case of configuration that waits for a reset on CARD (eth0).
struct ConfigCase {
    const char *what; // what the case would catch
    std::string server;
    Setting setting;
    std::vector<std::string> args;
    int status;
    std::string outcome; // CARD's
    std::string reason;  // CARD's, all of it
    Calls devlink_reloads;
    nlohmann::json config;        // CARD's "config" in the document
    std::string vfs_after;        // cfg_NUM_OF_VFS afterwards, D/C/N
    std::string running_after;    // CARD's running firmware afterwards
    std::string not_checked = ""; // the document's config_not_checked
};

void PrintTo(const ConfigCase &c, std::ostream *os) {
    *os << c.what;
}

class ConfigActivationTable : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigActivationTable, OutcomeCallsAndConfiguration) {
    REQUIRE_SANDBOX();
    const ConfigCase &c = GetParam();
    SimulatedServer s(c.server);
    RunResult r = activate_json(s, c.args, c.setting);
    ASSERT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
    nlohmann::json doc = parsed(r);
    EXPECT_EQ(doc["config_not_checked"], c.not_checked);
    ASSERT_FALSE(doc["adapters"].empty()) << r.out;
    const nlohmann::json &card = doc["adapters"][0];
    EXPECT_EQ(card["address"], CARD);
    EXPECT_EQ(card["outcome"], c.outcome);
    EXPECT_EQ(card["reason"], c.reason);
    EXPECT_EQ(card["config"], c.config);
    EXPECT_EQ(reloads(s), c.devlink_reloads);
    // Asked once before; once more after a reset that was to load it; never set.
    Calls queries;
    if (c.not_checked.empty())
        queries.push_back(CONFIG_QUERY);
    if (c.config["verified"].is_boolean())
        queries.push_back(CONFIG_QUERY);
    EXPECT_EQ(s.calls_of("mstconfig"), queries);
    auto d = sim::read_description(s.path("nic_fw/server.conf"), nullptr);
    const sim::PciFunction *f = d ? d->find("04:00.0") : nullptr;
    ASSERT_TRUE(f);
    EXPECT_EQ(f->config.at("NUM_OF_VFS"), c.vfs_after);
    EXPECT_EQ(s.running_version("04:00.0"), c.running_after);
    expect_record(s, CARD, c.outcome,
                  card["health"].is_null() || card["health"]["healthy"] == true);
    expect_record_reason(s, c.outcome, c.reason);
}

const std::string REFUSED_WAITING =
    function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 live=refuse link_back_ms=300 " + WAITING);
const std::string WAITS_WITHOUT_RESET =
    "configuration waits for a reset: " + WAITING_TEXT + "; a reset needs --allow-reset";
const std::string LOADED = "configuration loaded by the reset: " + WAITING_TEXT;

Setting without_mstconfig() {
    Setting setting;
    setting.mstconfig = "";
    return setting;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigActivationTable,
    ::testing::Values(
        // A card whose firmware runs taken for one with nothing pending.
        ConfigCase{"configuration waits, no reset allowed",
                   function("04:00.0", "2.9.1000", "", "net=eth0 " + WAITING),
                   {},
                   {},
                   3,
                   "pending-reboot",
                   WAITS_WITHOUT_RESET,
                   {},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // No reset for configuration alone, or its loading not read back.
        ConfigCase{"configuration waits, reset allowed",
                   function("04:00.0", "2.9.1000", "", "net=eth0 link_back_ms=200 " + WAITING),
                   {},
                   {"--allow-reset"},
                   0,
                   "activated-reset",
                   LOADED,
                   {reset(CARD)},
                   config_of(WAITING_KEYS, true),
                   "0/8/8",
                   "2.9.1000"},
        // A reset taken for one that loaded the configuration.
        ConfigCase{"the reset does not load it",
                   function("04:00.0", "2.9.1000", "", "net=eth0 config_stays=1 " + WAITING),
                   {},
                   {"--allow-reset"},
                   2,
                   "failed",
                   "configuration not loaded by the reset: " + WAITING_TEXT,
                   {reset(CARD)},
                   config_of(WAITING_KEYS, false),
                   "0/0/8",
                   "2.9.1000"},
        // A live patch taken for one that loads the configuration.
        ConfigCase{"firmware and configuration wait, live patch only",
                   function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 " + WAITING),
                   {},
                   {},
                   3,
                   "pending-reboot",
                   WAITS_WITHOUT_RESET,
                   {live_patch(CARD)},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        ConfigCase{"firmware and configuration wait, reset allowed",
                   function("04:00.0", "2.9.1000", "2.8.1000", "net=eth0 " + WAITING),
                   {},
                   {"--allow-reset"},
                   0,
                   "activated-reset",
                   LOADED,
                   {live_patch(CARD), reset(CARD)},
                   config_of(WAITING_KEYS, true),
                   "0/8/8",
                   "2.9.1000"},
        // One reset loads both; the configuration checked after it.
        ConfigCase{"live patch refused, configuration waits, reset allowed",
                   REFUSED_WAITING,
                   {},
                   {"--allow-reset"},
                   0,
                   "activated-reset",
                   LOADED,
                   {live_patch(CARD), reset(CARD)},
                   config_of(WAITING_KEYS, true),
                   "0/8/8",
                   "2.9.1000"},
        // A failed reset taken for one that loaded the configuration.
        ConfigCase{"the reset fails",
                   function("04:00.0", "2.9.1000", "", "net=eth0 reset=fail " + WAITING),
                   {},
                   {"--allow-reset"},
                   2,
                   "failed",
                   "firmware reset failed: Error: mlx5_core: FW activate command failed.; kernel "
                   "answers: Input/output error; configuration waits for a reset: " +
                       WAITING_TEXT,
                   {reset(CARD)},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // A card the live patch left unhealthy reset for its configuration.
        ConfigCase{"unhealthy after the live patch",
                   function("04:00.0", "2.9.1000", "2.8.1000",
                            "net=eth0 health=fw_fatal:0 health_after=fw_fatal:1:error " + WAITING),
                   {},
                   {"--allow-reset"},
                   2,
                   "pending-reboot",
                   "unhealthy: reporter fw_fatal reports 1 new error (0 before, 1 after) and is in "
                   "state error; configuration waits for a reset: " +
                       WAITING_TEXT + "; no reset of a card the live patch left unhealthy",
                   {live_patch(CARD)},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // A reset for configuration that cuts the operator's session.
        ConfigCase{"configuration waits on the SSH session's card",
                   function("04:00.0", "2.9.1000", "", "net=eth0 " + WAITING) +
                       function("04:00.1", "2.9.1000", "", "net=eth1"),
                   network(SSH_ON_PORT_1, SSH),
                   {"--allow-reset"},
                   3,
                   "pending-reboot",
                   "configuration waits for a reset: " + WAITING_TEXT +
                       "; reset refused: eth1 holds 192.0.2.20, the local address of this SSH "
                       "connection (--allow-reset-all resets it anyway)",
                   {},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // A dry run that resets, or does not say it would.
        ConfigCase{"dry run",
                   function("04:00.0", "2.9.1000", "", "net=eth0 " + WAITING),
                   {},
                   {"--dry-run", "--allow-reset"},
                   3,
                   "pending-reboot",
                   "dry run: configuration waits for a reset: " + WAITING_TEXT +
                       "; would do a firmware reset (devlink dev reload pci/0000:04:00.0 action "
                       "fw_activate)",
                   {},
                   config_of(WAITING_KEYS, nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // A card whose configuration cannot be read reset for it anyway.
        ConfigCase{"the query fails",
                   function("04:00.0", "2.9.1000", "", "net=eth0 config_query=fail " + WAITING),
                   {},
                   {"--allow-reset"},
                   0,
                   "active",
                   "configuration unknown (mstconfig query failed: Failed to query device "
                   "current configuration), so no reset for it",
                   {},
                   config_of(nlohmann::json::array(), nullptr),
                   "0/0/8",
                   "2.9.1000"},
        // A server without mstconfig: firmware as before, and it says so.
        ConfigCase{"mstconfig missing",
                   function("04:00.0", "2.9.1000", "", "net=eth0 " + WAITING),
                   without_mstconfig(),
                   {"--allow-reset"},
                   0,
                   "active",
                   "",
                   {},
                   config_of(nlohmann::json::array(), nullptr),
                   "0/0/8",
                   "2.9.1000",
                   "configuration not checked: /usr/bin/mstconfig is missing (package mstflint)"}),
    case_name<ConfigCase>);

// Without mstconfig a run is the one it was, plus one note before the
// table and in the log.
TEST(Activation, WithoutMstconfigAsBefore) {
    REQUIRE_SANDBOX();
    SimulatedServer with(REFUSED_WAITING);
    SimulatedServer without(REFUSED_WAITING);
    RunResult checked = activate(with, {"--allow-reset"}, {});
    RunResult unchecked = activate(without, {"--allow-reset"}, without_mstconfig());
    ASSERT_EQ(checked.exit_code, 0) << checked.out << checked.err;
    ASSERT_EQ(unchecked.exit_code, 0) << unchecked.out << unchecked.err;
    const std::string note =
        "configuration not checked: /usr/bin/mstconfig is missing (package mstflint)\n";
    // The firmware's reset, without the configuration's check.
    std::string expected = checked.out;
    const std::string loaded = "configuration loaded by the reset: " + WAITING_TEXT;
    ASSERT_NE(expected.find(loaded), std::string::npos) << expected;
    expected.replace(expected.find(loaded), loaded.size(), "-");
    EXPECT_EQ(unchecked.out, note + expected);
    EXPECT_EQ(unchecked.err, checked.err);
    EXPECT_EQ(reloads(without), (Calls{live_patch(CARD), reset(CARD)}));
    int notes = 0;
    for (const LogEntry &e : without.log_entries())
        notes += e.text == note;
    EXPECT_EQ(notes, 1) << without.log();
}

} // namespace

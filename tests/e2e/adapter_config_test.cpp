// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-config end to end: the real program under umockdev, with the
// stand-ins for mstconfig and devlink bound over the tools' installed paths
// in a private mount namespace (tests/activation-sandbox.sh).
#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "activation_sandbox.h"
#include "scenario.h"
#include "server_description.h"
#include "simulated_server.h"
#include "stand_in_journal.h"

namespace {

using Calls = std::vector<std::vector<std::string>>;

const std::string MSTCONFIG = "/usr/bin/mstconfig";
// The long form with the domain, as the program prints it and passes it to the tool. The server
// descriptions and state() use the short "04:00.0" for the same function.
const std::string CARD = "0000:04:00.0";
// Long form of the second card in the interrupt test, described there as "81:00.0".
const std::string OTHER = "0000:81:00.0";

// A card function with its configuration (cfg_KEY=DEFAULT/CURRENT/NEXT options).
std::string card(const std::string &address, const std::string &psid, const std::string &config,
                 const std::string &device = "1017") {
    // Gives one description line ending in a newline, so the results for several functions can
    // simply be joined with +. The config text goes last and is passed through as it is, which
    // lets a case append further options such as max_vfs or config_fail. The default device 1017
    // is the one the device pattern case matches.
    return address + " 15b3 " + device + " 0200 15b3 0050 fw=16.35.1012 psid=" + psid + " " +
           config + "\n";
}

// SR-IOV on with 8 VFs, port 1 Ethernet, the most VFs 16; no second port.
const std::string SRIOV_8 =
    "cfg_SRIOV_EN=0/1/1 cfg_NUM_OF_VFS=0/8/8 cfg_LINK_TYPE_P1=2/2/2 max_vfs=16";

#define REQUIRE_SANDBOX()                                                                          \
    REQUIRE_SANDBOX_FOR("/usr/sbin/devlink", "/usr/bin/mstfwreset", "/usr/bin/mstconfig")

// Options are taken by value and only program, wrapper, environment and timeout are touched here,
// so a caller's journal_dir or signal settings reach the run. A program or wrapper set by the
// caller is overwritten, so runs of another program have to call run_with themselves.
RunResult config(const SimulatedServer &s, const std::vector<std::string> &args,
                 RunOptions options = {}) {
    options.program = RUNPAK_CONFIG_PATH;
    options.wrapper = {"sh", ACTIVATION_SANDBOX_PATH, DEVLINK_STANDIN_PATH, MSTFWRESET_STANDIN_PATH,
                       ""};
    options.env.push_back({"SANDBOX_MSTCONFIG", MSTCONFIG_STANDIN_PATH});
    options.timeout_seconds = 60;
    return s.run_with(args, options);
}

// Keeps the recorded calls that write. Both call forms have the subcommand at index 4: "-y -d
// ADDRESS set ..." for a write and "-e -d ADDRESS q" for a query, counted after the program path.
// The size test comes first so that a shorter call is skipped instead of being indexed out of
// range.
Calls set_calls(const SimulatedServer &s) {
    Calls out;
    for (const auto &c : s.calls_of("mstconfig"))
        if (c.size() > 4 && c[4] == "set")
            out.push_back(c);
    return out;
}

// Builds the exact call expected for one adapter. The KEY=VALUE words are compared in order, so
// they must be listed in the order the program passes them.
std::vector<std::string> set_call(const std::string &address,
                                  const std::vector<std::string> &values) {
    std::vector<std::string> call = {MSTCONFIG, "-y", "-d", address, "set"};
    call.insert(call.end(), values.begin(), values.end());
    return call;
}

// The configuration the stand-in holds for the function: KEY -> D/C/N.
std::map<std::string, std::string> state(const SimulatedServer &s, const std::string &address) {
    auto d = sim::read_description(s.path("nic_fw/server.conf"), nullptr);
    const sim::PciFunction *f = d ? d->find(address) : nullptr;
    return f ? f->config : std::map<std::string, std::string>{};
}

nlohmann::json parsed(const RunResult &r) {
    // With exceptions turned off, bad input gives a discarded value instead of a throw, and so
    // does extra text after the document. The expectation then prints both output streams, which
    // an exception would not show.
    nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << "not one JSON document:\n" << r.out << r.err;
    return doc;
}

// The entries are pasted below the key unchanged, so each must bring its own two-space indent and
// final newline.
std::string desired(const std::string &entries) {
    return "adapters:\n" + entries;
}

// One case of apply: a server, a desired state, what must come of it.
struct ApplyCase {
    const char *what; // what the case would catch
    // Description text as card() makes it, for a single function at 04:00.0.
    std::string server;
    std::string file;
    std::vector<std::string> extra; // --dry-run
    // Expected both as the exit code and, when there is a report, as its "status" member.
    int status;
    std::string outcome; // CARD's; "" when the run ends before any adapter
    std::string reason;  // part of CARD's reason, or of standard error when outcome is ""
    // The complete list of set calls in order; an empty list means that the run must not write at
    // all.
    Calls sets;
    std::map<std::string, std::string> after; // CARD's configuration afterwards
};

// A failing case is named by what it would catch.
void PrintTo(const ApplyCase &c, std::ostream *os) {
    *os << c.what;
}

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

// Runs apply once on a fresh server and checks four things that could disagree: the exit code, the
// report, the calls made to the tool and the configuration left behind. A refusal that reports
// correctly but still writes would be caught by the last two.
TEST_P(ApplyTable, OutcomeStatusCallsAndState) {
    REQUIRE_SANDBOX();
    const ApplyCase &c = GetParam();
    SimulatedServer s(c.server);
    s.write_file("desired.yml", c.file);
    std::vector<std::string> args = {"apply", "desired.yml", "--json"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = config(s, args);
    // Fatal, because after an unexpected status the output may not be the kind that the branches
    // below read.
    ASSERT_EQ(r.exit_code, c.status) << r.out << r.err;
    // An empty outcome stands for a run refused as a whole: nothing on standard output, not even
    // an empty report, and the cause on standard error.
    if (c.outcome.empty()) {
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    } else {
        nlohmann::json doc = parsed(r);
        EXPECT_EQ(doc["status"], c.status);
        // Must be fatal, since the lines below index the first adapter.
        ASSERT_EQ(doc["adapters"].size(), 1u) << r.out;
        EXPECT_EQ(doc["adapters"][0]["address"], CARD);
        EXPECT_EQ(doc["adapters"][0]["outcome"], c.outcome) << r.out;
        const std::string reason = doc["adapters"][0]["reason"];
        // The added "=" lets a case tie its text to the start of the reason. For example "=set:
        // KEEP_LINK_UP_P1 0 -> 1;" is found at position 0 of "=set: KEEP_LINK_UP_P1 0 -> 1; takes
        // effect...". The end stays open, so a case may give just the beginning.
        EXPECT_NE(("=" + reason).find(c.reason), std::string::npos) << reason;
    }
    // Checked for both branches, so refused files and failed adapters are held to their calls and
    // state as well.
    EXPECT_EQ(set_calls(s), c.sets);
    EXPECT_EQ(state(s, "04:00.0"), c.after);
}

// The cfg_ values of SRIOV_8 as state() returns them; max_vfs is not a configuration key and so
// does not appear. Change the two together.
const std::map<std::string, std::string> UNCHANGED = {
    {"SRIOV_EN", "0/1/1"}, {"NUM_OF_VFS", "0/8/8"}, {"LINK_TYPE_P1", "2/2/2"}};

// The statuses seen here are 0 when all is in place, 1 for a file that is refused, 2 for an
// adapter that failed and 3 when a change waits for a reset, which a dry run with differences also
// gives. A successful set touches just the third number: NUM_OF_VFS 0/8/8 with 4 wanted becomes
// 0/8/4, still running with 8. Two cases differ in who refuses a high VF count: 17 against
// max_vfs=16 is stopped before any set, while 200 without a maximum reaches the tool, so a set
// call is expected there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTable,
    ::testing::Values(
        // A set where nothing differs; values compared by text, not by meaning.
        ApplyCase{"no drift",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n"
                          "    config: {SRIOV_EN: true, NUM_OF_VFS: 8, LINK_TYPE_P1: eth}\n"),
                  {},
                  0,
                  "in-place",
                  "=",
                  {},
                  UNCHANGED},
        // Keys set that do not differ, more than one call, or no check afterwards.
        ApplyCase{"drift: only the differing keys, in one call",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n"
                          "    config: {SRIOV_EN: 1, NUM_OF_VFS: 4, LINK_TYPE_P1: IB}\n"),
                  {},
                  3,
                  "set-pending-reset",
                  "=set: NUM_OF_VFS 8 -> 4, LINK_TYPE_P1 2 -> 1; takes effect after a reset or "
                  "reboot",
                  {set_call(CARD, {"NUM_OF_VFS=4", "LINK_TYPE_P1=1"})},
                  {{"SRIOV_EN", "0/1/1"}, {"NUM_OF_VFS", "0/8/4"}, {"LINK_TYPE_P1", "2/2/1"}}},
        // A PSID pattern's device entry taken before the PSID's own entry,
        // or a raw key left out.
        ApplyCase{"the PSID's own entry first; device entries by pattern; raw keys",
                  card("04:00.0", "MT_0000000012", SRIOV_8 + " cfg_KEEP_LINK_UP_P1=0/0/0"),
                  desired("  - device: \"1017\"\n    psid: \"MT_00000*\"\n"
                          "    config: {NUM_OF_VFS: 2}\n"
                          "  - psid: MT_0000000012\n    target: 16.35.1012\n"
                          "    config: {NUM_OF_VFS: 8}\n    raw: {KEEP_LINK_UP_P1: 1}\n"),
                  {},
                  3,
                  "set-pending-reset",
                  "=set: KEEP_LINK_UP_P1 0 -> 1;",
                  {set_call(CARD, {"KEEP_LINK_UP_P1=1"})},
                  {{"SRIOV_EN", "0/1/1"},
                   {"NUM_OF_VFS", "0/8/8"},
                   {"LINK_TYPE_P1", "2/2/2"},
                   {"KEEP_LINK_UP_P1", "0/0/1"}}},
        // A key outside the managed set under config: refused before anything runs.
        ApplyCase{"a key outside the managed set",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4, KEEP_LINK_UP_P1: 1}\n"),
                  {},
                  1,
                  "",
                  "runpak-config: desired.yml: entry 1 (MT_1): config: \"KEEP_LINK_UP_P1\" is "
                  "not a managed key",
                  {},
                  UNCHANGED},
        ApplyCase{"a VF count above the adapter's maximum",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 17}\n"),
                  {},
                  2,
                  "failed",
                  "=refused: NUM_OF_VFS 17 is above the adapter's maximum of 16 (sriov_totalvfs); "
                  "nothing set",
                  {},
                  UNCHANGED},
        // SR-IOV off at the next boot, not given in the file.
        ApplyCase{"VFs with SRIOV_EN off at the next boot",
                  card("04:00.0", "MT_1", "cfg_SRIOV_EN=0/0/0 cfg_NUM_OF_VFS=0/0/0"),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4}\n"),
                  {},
                  2,
                  "failed",
                  "=refused: NUM_OF_VFS 4 with SRIOV_EN off; nothing set",
                  {},
                  {{"SRIOV_EN", "0/0/0"}, {"NUM_OF_VFS", "0/0/0"}}},
        // SR-IOV switched off by the file while the VFs stay.
        ApplyCase{"SRIOV_EN set off with VFs left",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n    config: {SRIOV_EN: false}\n"),
                  {},
                  2,
                  "failed",
                  "=refused: NUM_OF_VFS 8 with SRIOV_EN off; nothing set",
                  {},
                  UNCHANGED},
        ApplyCase{"a key the adapter does not offer",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n    config: {LINK_TYPE_P2: ETH}\n"),
                  {},
                  2,
                  "failed",
                  "=refused: the adapter does not offer LINK_TYPE_P2; nothing set",
                  {},
                  UNCHANGED},
        ApplyCase{"the dry run sets nothing",
                  card("04:00.0", "MT_1", SRIOV_8),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4, LINK_TYPE_P1: IB}\n"),
                  {"--dry-run"},
                  3,
                  "set-pending-reset",
                  "=dry run: would run mstconfig -y -d 0000:04:00.0 set NUM_OF_VFS=4 "
                  "LINK_TYPE_P1=1",
                  {},
                  UNCHANGED},
        // The tool's error is the cause; nothing is written.
        ApplyCase{"a failing set",
                  card("04:00.0", "MT_1", SRIOV_8 + " config_fail=Failed%20to%20write"),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4}\n"),
                  {},
                  2,
                  "failed",
                  "=mstconfig set failed: Failed to write",
                  {set_call(CARD, {"NUM_OF_VFS=4"})},
                  UNCHANGED},
        // No maximum in sysfs: the tool itself refuses the value.
        ApplyCase{"a value the tool rejects",
                  card("04:00.0", "MT_1", "cfg_SRIOV_EN=0/1/1 cfg_NUM_OF_VFS=0/8/8"),
                  desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 200}\n"),
                  {},
                  2,
                  "failed",
                  "=mstconfig set failed: Bad value for NUM_OF_VFS: 200 (max 127)",
                  {set_call(CARD, {"NUM_OF_VFS=200"})},
                  {{"SRIOV_EN", "0/1/1"}, {"NUM_OF_VFS", "0/8/8"}}}),
    [](const ::testing::TestParamInfo<ApplyCase> &info) {
        // Test names may hold only letters, digits and underscores, so the sentence in "what"
        // cannot serve as one. The number is the position in the list, so inserting a case
        // renumbers those after it; PrintTo supplies the readable text.
        return "Case" + std::to_string(info.index);
    });

// A change is recorded in the event log and the journal, one entry per key.
TEST(AdapterConfig, ChangeLoggedAndSentToTheJournal) {
    REQUIRE_SANDBOX();
    SimulatedServer s(card("04:00.0", "MT_1", SRIOV_8));
    s.write_file("desired.yml",
                 desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4, LINK_TYPE_P1: IB}\n"));
    // Has to exist before the run, which is pointed at its directory through the options.
    StandInJournal journal(s.own_tmpdir());
    RunOptions options;
    options.journal_dir = journal.dir();
    // Run without --json, so that the plain table can be checked at the end.
    RunResult r = config(s, {"apply", "desired.yml"}, options);
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    std::vector<std::string> changes;
    // Picks the change entries out of the whole log and keeps the tag plus the first line of each,
    // dropping any further lines.
    for (const LogEntry &e : s.log_entries())
        if (e.text.rfind("Configuration change:", 0) == 0)
            changes.push_back(e.tag + e.text.substr(0, e.text.find('\n')));
    EXPECT_EQ(changes,
              (std::vector<std::string>{
                  "[INFO]     Configuration change: device 0000:04:00.0, PSID MT_1, NUM_OF_VFS "
                  "from 8 to 4 (next boot: takes effect after a reset or reboot)",
                  "[INFO]     Configuration change: device 0000:04:00.0, PSID MT_1, LINK_TYPE_P1 "
                  "from 2 to 1 (next boot: takes effect after a reset or reboot)"}))
        << s.log();
    std::vector<JournalEntry> entries = journal.take();
    // Fatal, because the loop uses each entry's index to look into the two expected rows.
    ASSERT_EQ(entries.size(), 2u);
    // Key, old next-boot value and new value, in the same order as the keys in the set call.
    const std::vector<std::array<std::string, 3>> wanted = {{"NUM_OF_VFS", "8", "4"},
                                                            {"LINK_TYPE_P1", "2", "1"}};
    for (size_t i = 0; i < entries.size(); ++i) {
        JournalEntry &e = entries[i];
        EXPECT_EQ(e["MESSAGE_ID"], "2b78da21bddf450390f0fd9bf3bfefc3");
        EXPECT_EQ(e["RUNPAK_DEVICE"], CARD);
        EXPECT_EQ(e["RUNPAK_PSID"], "MT_1");
        EXPECT_EQ(e["RUNPAK_KEY"], wanted[i][0]);
        EXPECT_EQ(e["RUNPAK_FROM"], wanted[i][1]);
        EXPECT_EQ(e["RUNPAK_TO"], wanted[i][2]);
        // The tag "[INFO]" and its five spaces make 11 characters. Without them the log line has
        // to equal the journal message, so the wording of the two cannot drift apart.
        EXPECT_EQ(e["MESSAGE"], changes[i].substr(11));
    }
    // Compared as a whole, so column widths count: each column is as wide as its longest cell,
    // followed by two spaces. "set-pending-reset" has 17 characters, which puts Reason 19 after
    // the start of Outcome.
    EXPECT_EQ(r.out, "Address       PSID  Outcome            Reason\n"
                     "0000:04:00.0  MT_1  set-pending-reset  set: NUM_OF_VFS 8 -> 4, LINK_TYPE_P1 "
                     "2 -> 1; takes effect after a reset or reboot\n");
}

// A firmware reset of the card (runpak-activate) makes the next-boot
// values current; a live patch does not.
TEST(AdapterConfig, ResetMakesNextBootCurrent) {
    REQUIRE_SANDBOX();
    // The running version 16.34.1002 is behind the 16.35.1012 in flash, which gives the activation
    // something to do, and live=refuse rules out the live patch so that it has to take the reset.
    SimulatedServer s(card("04:00.0", "MT_1", SRIOV_8 + " running=16.34.1002 live=refuse"));
    s.write_file("desired.yml", desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4}\n"));
    // Leaves NUM_OF_VFS at 0/8/4, the pending state that the reset is to resolve.
    ASSERT_EQ(config(s, {"apply", "desired.yml"}).exit_code, 3);
    RunOptions options;
    // Set up by hand because config() would replace the program with runpak-config. The sandbox is
    // the same, and both runs work on the same server state.
    options.program = RUNPAK_ACTIVATE_PATH;
    options.wrapper = {"sh", ACTIVATION_SANDBOX_PATH, DEVLINK_STANDIN_PATH, MSTFWRESET_STANDIN_PATH,
                       ""};
    options.timeout_seconds = 60;
    RunResult activated = s.run_with({"--allow-reset"}, options);
    ASSERT_EQ(activated.exit_code, 0) << activated.out << activated.err;
    // The values go from 0/8/8 to 0/8/4 with apply and to 0/4/4 with the reset: the next-boot
    // value is copied to current and the default stays.
    EXPECT_EQ(state(s, "04:00.0")["NUM_OF_VFS"], "0/4/4");
    RunResult shown = config(s, {"show", "--json"});
    EXPECT_EQ(parsed(shown)["adapters"][0]["keys"]["NUM_OF_VFS"]["current"], "4");
}

// show: every card by its first function, a key not offered shown as such.
TEST(AdapterConfig, ShowTableAndJson) {
    REQUIRE_SANDBOX();
    // Three functions on two cards: 04:00.1 belongs to the first card and must not get rows of its
    // own. The other card sits in PCI domain 0001 and lacks both SR-IOV keys, which covers keys
    // that are not offered.
    SimulatedServer s(
        card("04:00.0", "MT_1", SRIOV_8) + card("04:00.1", "MT_1", SRIOV_8) +
        card("0001:81:00.0", "MT_2", "cfg_LINK_TYPE_P1=1/1/2 cfg_LINK_TYPE_P2=3/1/1", "1013"));
    RunResult r = config(s, {"show"});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Named values are shown with their number, so LINK_TYPE_P1=1/1/2 reads IB(1), IB(1), ETH(2),
    // while a VF count is a bare number. A key that is not offered has one text in place of the
    // three values.
    EXPECT_EQ(r.out, "Address       PSID  Key           Default   Current  Next boot\n"
                     "0000:04:00.0  MT_1  SRIOV_EN      False(0)  True(1)  True(1)\n"
                     "0000:04:00.0  MT_1  NUM_OF_VFS    0         8        8\n"
                     "0000:04:00.0  MT_1  LINK_TYPE_P1  ETH(2)    ETH(2)   ETH(2)\n"
                     "0000:04:00.0  MT_1  LINK_TYPE_P2  not offered\n"
                     "0001:81:00.0  MT_2  SRIOV_EN      not offered\n"
                     "0001:81:00.0  MT_2  NUM_OF_VFS    not offered\n"
                     "0001:81:00.0  MT_2  LINK_TYPE_P1  IB(1)     IB(1)    ETH(2)\n"
                     "0001:81:00.0  MT_2  LINK_TYPE_P2  VPI(3)    IB(1)    IB(1)\n");
    const Calls queries = s.calls_of("mstconfig");
    // One query per card, not per function and not per key. The loop accepts the two calls in
    // either order.
    EXPECT_EQ(queries.size(), 2u);
    for (const auto &q : queries)
        EXPECT_TRUE(q == (std::vector<std::string>{MSTCONFIG, "-e", "-d", CARD, "q"}) ||
                    q == (std::vector<std::string>{MSTCONFIG, "-e", "-d", "0001:81:00.0", "q"}));

    // One address that does not exist fails the whole command, even though the other one given is
    // valid.
    RunResult j = config(s, {"show", "--json", "81:00.0", "0001:81:00.0"});
    ASSERT_EQ(j.exit_code, 1) << j.out << j.err; // 81:00.0 is in domain 0: no such adapter
    EXPECT_EQ(j.err, "runpak-config: no adapter of vendor 15b3 at 81:00.0\n");
    j = config(s, {"show", "--json", "0001:81:00.0"});
    ASSERT_EQ(j.exit_code, 0) << j.out << j.err;
    // Objects compare without regard to member order, but an extra or missing member fails. A key
    // that is not offered must therefore carry "offered" alone, with no empty values beside it.
    const nlohmann::json wanted = nlohmann::json::parse(
        R"J({"adapters": [{"address": "0001:81:00.0",
        "psid": "MT_2", "device": "1013", "error": "", "keys": {
        "SRIOV_EN": {"offered": false}, "NUM_OF_VFS": {"offered": false},
        "LINK_TYPE_P1": {"offered": true, "default": "IB(1)", "current": "IB(1)", "next_boot": "ETH(2)"},
        "LINK_TYPE_P2": {"offered": true, "default": "VPI(3)", "current": "IB(1)", "next_boot": "IB(1)"}}}],
        "status": 0})J");
    EXPECT_EQ(parsed(j), wanted);
}

// A command line that cannot be used ends with 64 before anything runs.
TEST(AdapterConfig, UsageErrors) {
    REQUIRE_SANDBOX();
    SimulatedServer s(card("04:00.0", "MT_1", SRIOV_8));
    // Each row pairs the arguments with the first line of the error, less the program's prefix.
    const struct {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "no command (show or apply)"},
        {{"list"}, "unknown command \"list\""},
        {{"show", "--force"}, "unknown option \"--force\""},
        {{"show", "04:00"}, "\"04:00\" is not a PCI address"},
        {{"show", "--dry-run"}, "--dry-run is for apply"},
        {{"apply"}, "apply needs the FILE of the desired state"},
        {{"apply", "a.yml", "b.yml"}, "apply takes one FILE"},
    };
    for (const auto &c : cases) {
        RunResult r = config(s, c.args);
        EXPECT_EQ(r.exit_code, 64) << c.why;
        // Only the first line is compared, so the program may print more after it.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "runpak-config: " + c.why);
        EXPECT_EQ(r.out, "");
    }
    // The record covers all the runs above, as they share one server, so a single check at the end
    // is enough.
    EXPECT_TRUE(s.calls_of("mstconfig").empty());
}

// No configuration change while runpak burns: the run lock is runpak's.
TEST(AdapterConfig, LockHeldByABurningRunpak) {
    REQUIRE_SANDBOX();
    // The device and PSID the test kit's catalog entries burn.
    SimulatedServer s(card("04:00.0", "MT_0000000008", SRIOV_8 + " burn_hold=1", "1003"));
    // The catalog offers 16.36.1010 while the card has 16.35.1012, so runpak has an update to
    // burn.
    s.write_catalog(scenario::catalog({scenario::entry("MT_0000000008", "16.36.1010", "a.bin")}));
    s.add_image("a.bin", "MT_0000000008", "16.36.1010");
    s.write_file("desired.yml", desired("  - psid: MT_0000000008\n    config: {NUM_OF_VFS: 4}\n"));
    // The burn has to run beside this thread. Without launch::async the call could be deferred
    // until get(), and the loop below would wait for a burn that never begins.
    std::future<RunResult> burn = std::async(std::launch::async, [&] { return s.run({"-s"}); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits for the recorded burn call, the sign that runpak is past its start and burning. The
    // deadline keeps a burn that never starts from hanging the test.
    while (s.burn_calls().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Asked again because the loop also ends at the deadline. The apply is run only during a burn,
    // as its result would otherwise say nothing about the lock.
    const bool burning = !s.burn_calls().empty();
    RunResult r = burning ? config(s, {"apply", "desired.yml"}) : RunResult{};
    // Lets the held burn go on. This must come before get() and before any fatal assertion: both
    // get() and the destructor of a future from std::async wait for the task, so leaving early
    // with the burn still held would block.
    s.write_file("nic_fw/burn.release", "");
    RunResult burnt = burn.get();
    ASSERT_TRUE(burning) << "the burn never started: " << burnt.out << burnt.err;
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("holds the run lock"), std::string::npos) << r.err;
    // Not even a query is allowed: the lock is taken before the adapter is looked at.
    EXPECT_TRUE(s.calls_of("mstconfig").empty());
    // The refused apply must not have disturbed the burn.
    EXPECT_EQ(burnt.exit_code, 0) << burnt.out << burnt.err;
}

// SIGTERM while the first card's set runs: the set finishes and is checked,
// the second card is not looked at, and the run says it was interrupted.
TEST(AdapterConfig, InterruptFinishesTheSetAtHand) {
    REQUIRE_SANDBOX();
    // The delay of 500 ms keeps the first card's set running long enough for the signal to arrive
    // during it. Both cards have the PSID of the one entry, so without the signal both would be
    // changed.
    SimulatedServer s(card("04:00.0", "MT_1", SRIOV_8 + " config_delay_ms=500") +
                      card("81:00.0", "MT_1", SRIOV_8));
    s.write_file("desired.yml", desired("  - psid: MT_1\n    config: {NUM_OF_VFS: 4}\n"));
    RunOptions options;
    options.signal.number = SIGTERM;
    // The signal is due once a set call is on record, which ties it to the set itself and not to a
    // guess at how long the start takes.
    options.signal.when = [](const SimulatedServer &srv, const RunResult &) {
        return !set_calls(srv).empty();
    };
    RunResult r = config(s, {"apply", "desired.yml", "--json"}, options);
    ASSERT_TRUE(r.signal_sent);
    // The status is that of the change made: 3 for a pending reset, although the run was cut
    // short.
    ASSERT_EQ(r.exit_code, 3) << r.out << r.err;
    const nlohmann::json doc = parsed(r);
    // The card that was not reached is still listed, so the report accounts for both.
    ASSERT_EQ(doc["adapters"].size(), 2u);
    EXPECT_EQ(doc["adapters"][0]["outcome"], "set-pending-reset");
    EXPECT_EQ(doc["adapters"][1]["address"], OTHER);
    EXPECT_EQ(doc["adapters"][1]["outcome"], "unknown");
    EXPECT_EQ(doc["adapters"][1]["reason"], "not looked at: signal 15 arrived");
    EXPECT_EQ(set_calls(s), (Calls{set_call(CARD, {"NUM_OF_VFS=4"})}));
    // Checked afterwards: a query after the set.
    const Calls all = s.calls_of("mstconfig");
    // Guards back(), which is undefined on an empty list.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), (std::vector<std::string>{MSTCONFIG, "-e", "-d", CARD, "q"}));
    // The first card has the new next-boot value and the second keeps 8, so the stored state
    // agrees with the report.
    EXPECT_EQ(state(s, "04:00.0")["NUM_OF_VFS"], "0/8/4");
    EXPECT_EQ(state(s, "81:00.0")["NUM_OF_VFS"], "0/8/8");
    EXPECT_EQ(r.err, "runpak-config: interrupted by signal 15: the adapter at hand was finished "
                     "and checked, and no further adapter looked at\n");
}

} // namespace

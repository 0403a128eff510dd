// SPDX-License-Identifier: GPL-2.0-or-later
// Burns side by side in -s and -u (RUNPAK_BURN_JOBS): the same console, log
// and status as one burn at a time, the burns overlapping, never two of one
// card at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <regex>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

const char *const kBoards[] = {"MT_1", "MT_2", "MT_3", "MT_4", "MT_5"};
const char *const kAddresses[] = {"04:00.0", "05:00.0", "06:00.0", "07:00.0", "08:00.0"};

// `count` adapters at 2.3.0 whose burns take 200 ms, each with its own
// board and image (a.bin, b.bin, ...) of 2.3.5; extra[k] adds options to
// adapter k.
void server(SimulatedServer &s, size_t count, const std::vector<std::string> &extra = {}) {
    std::string description;
    std::vector<std::string> entries;
    for (size_t k = 0; k < count; k++) {
        const std::string image = std::string(1, char('a' + k)) + ".bin";
        description += adapter(kAddresses[k], "2.3.0", kBoards[k],
                               "burn_delay_ms=200 " + (k < extra.size() ? extra[k] : ""));
        entries.push_back(entry(kBoards[k], "2.3.5", image));
        s.add_image(image, kBoards[k], "2.3.5");
    }
    s.describe(description);
    s.write_catalog(catalog(entries));
}

// The event log without its time stamps, and with the seconds of each
// "Burn duration:" line made alike: side by side or one at a time, a burn
// takes as long as the machine lets it.
std::string log_without_stamps(const SimulatedServer &s) {
    static const std::regex seconds("^(Burn duration: device [^,]+, )[0-9]+\\.[0-9] s$");
    std::string out;
    for (const LogEntry &e : s.log_entries())
        out += e.tag + "|" + std::regex_replace(e.text, seconds, "$1N.N s") + "\n";
    return out;
}

// Console text with the names of temporary files made alike.
std::string without_temp_names(const std::string &text) {
    static const std::regex temp_name("/tmp/data[A-Za-z0-9]{6}");
    return std::regex_replace(text, temp_name, "/tmp/dataXXXXXX");
}

// Standard error without the progress lines, which tell times and come in
// the order the burns ran.
std::string err_without_progress(const std::string &err) {
    static const std::regex progress("runpak: (burning [^\n]*|[^\n]* after [0-9.]+ s)\n");
    return std::regex_replace(err, progress, "");
}

// Pairs of burns (by address) that ran at the same time.
std::vector<std::string> overlaps(const SimulatedServer &s) {
    std::vector<BurnSpan> spans = s.burn_spans();
    std::vector<std::string> found;
    for (size_t i = 0; i < spans.size(); i++)
        for (size_t k = i + 1; k < spans.size(); k++)
            if (spans[i].start_us < spans[k].end_us && spans[k].start_us < spans[i].end_us) {
                std::string a = spans[i].address, b = spans[k].address;
                found.push_back(std::min(a, b) + "+" + std::max(a, b));
            }
    std::sort(found.begin(), found.end());
    return found;
}

struct Outcome {
    RunResult run;
    std::string log;
    std::string report;
    std::vector<std::string> overlapping;
    std::vector<std::string> burnt; // addresses burnt, sorted
};

struct Row {
    const char *name;
    size_t adapters;
    std::vector<std::string> extra;
    std::function<void(SimulatedServer &)> prepare; // after the server is made
    std::vector<std::string> args;
    const char *jobs; // the side-by-side run's RUNPAK_BURN_JOBS
    bool interrupt;   // SIGTERM to the group once the fourth burn started
    int status;
};

Outcome run_row(const Row &row, const std::string &jobs) {
    SimulatedServer s("");
    server(s, row.adapters, row.extra);
    if (row.prepare)
        row.prepare(s);
    if (row.args[0] == "-u") {
        EXPECT_EQ(s.run({"-d", "plan.xml"}).exit_code, 0);
        s.write_file("nic_fw/mstflint.calls", "");
        s.write_file("mstflint.log", "");
    }
    RunOptions options;
    options.env = {{"RUNPAK_BURN_JOBS", jobs}};
    if (row.interrupt) {
        options.signal.number = SIGTERM;
        options.signal.to_group = true;
        options.signal.when = [](const SimulatedServer &srv, const RunResult &) {
            return srv.burn_calls().size() >= 4;
        };
    }
    Outcome o;
    o.run = s.run_with(row.args, options);
    o.log = log_without_stamps(s);
    o.report = s.exists("plan.xml") ? s.file("plan.xml") : "";
    o.overlapping = overlaps(s);
    for (const BurnSpan &b : s.burn_spans())
        o.burnt.push_back(b.address);
    std::sort(o.burnt.begin(), o.burnt.end());
    take_diagnostics(o.run);
    return o;
}

// A digest list with a wrong line for c.bin: its burn is refused.
void digest_refuses_c(SimulatedServer &s) {
    RunResult r =
        s.run_direct({"sh", "-c", "cd nic_fw && sha256sum a.bin b.bin d.bin > SHA256SUMS"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    s.write_file("nic_fw/SHA256SUMS",
                 s.file("nic_fw/SHA256SUMS") + std::string(64, '0') + "  c.bin\n");
}

TEST(ConcurrentBurns, SameOutcomeAsOneAtATime) {
    const Row rows[] = {
        {"all burns succeed", 4, {}, nullptr, {"-s"}, "8", false, 0},
        {"all burns succeed, report-driven", 4, {}, nullptr, {"-u", "plan.xml"}, "8", false, 0},
        {"the second burn fails",
         4,
         {"", "burn_status=5 burn_text=-E-%20Burn%20aborted"},
         nullptr,
         {"-s"},
         "8",
         false,
         2},
        {"the second burn fails, report-driven",
         4,
         {"", "burn_status=5 burn_text=-E-%20Burn%20aborted"},
         nullptr,
         {"-u", "plan.xml"},
         "8",
         false,
         2},
        {"an image for another board: refused before its burn",
         4,
         {},
         [](SimulatedServer &s) { s.add_image("c.bin", "MT_OTHER", "2.3.5"); },
         {"-s"},
         "8",
         false,
         2},
        {"an image the digest list refuses", 4, {}, digest_refuses_c, {"-s"}, "8", false, 2},
        // Four burns run when the interrupt comes (one at a time: the fourth);
        // they finish, and the fifth adapter is never started.
        {"an interrupt while four burns run", 5, {}, nullptr, {"-s"}, "4", true, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Outcome one = run_row(row, "1");
        Outcome many = run_row(row, row.jobs);

        EXPECT_EQ(one.run.exit_code, row.status) << one.run.err << one.log;
        EXPECT_EQ(many.run.exit_code, one.run.exit_code);
        EXPECT_EQ(without_temp_names(many.run.out), without_temp_names(one.run.out));
        EXPECT_EQ(err_without_progress(many.run.err), err_without_progress(one.run.err));
        EXPECT_EQ(many.log, one.log);
        EXPECT_EQ(many.report, one.report);
        EXPECT_EQ(many.burnt, one.burnt);
        EXPECT_TRUE(one.overlapping.empty()) << one.overlapping[0];
        EXPECT_FALSE(many.overlapping.empty()) << "no two burns ran at once";
        if (row.interrupt) {
            EXPECT_EQ(one.burnt.size(), 4u);
            EXPECT_NE(one.log.find("Signal 15 arrived during the burn of 07:00.0"),
                      std::string::npos)
                << one.log;
        }
    }
}

// Two devices on different buses answer with the same GUID: one card, one
// flash. They are burnt one after the other; the other adapter beside them.
TEST(ConcurrentBurns, DevicesOfOneCardNeverAtOnce) {
    struct Case {
        const char *extra_a, *extra_b; // options of 04:00.0 and 84:00.0
        std::vector<std::string> args;
        std::vector<std::string> burnt;
        const char *breaks;
    } cases[] = {
        {"guid=0002c903000a0b0c",
         "guid=0002c903000a0b0c",
         {"-s"},
         {"04:00.0", "05:00.0", "84:00.0"},
         "GUIDs: first value"},
        {"base_guid=b8599f0300fc6f4c",
         "base_guid=b8599f0300fc6f4c",
         {"-s"},
         {"04:00.0", "05:00.0", "84:00.0"},
         "Base GUID"},
        {"mac=0002c9a1b2c3",
         "mac=0002c9a1b2c3",
         {"-s"},
         {"04:00.0", "05:00.0", "84:00.0"},
         "no GUIDs: the first MAC"},
        // -u asks 84:00.0 after the burn of 04:00.0: it already runs 2.3.5.
        {"guid=0002c903000a0b0c",
         "guid=0002c903000a0b0c",
         {"-u", "plan.xml"},
         {"04:00.0", "05:00.0"},
         "report-driven: the card is burnt once"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(
            adapter("04:00.0", "2.3.0", "MT_1", std::string("burn_delay_ms=200 ") + c.extra_a) +
            adapter("05:00.0", "2.3.0", "MT_2", "burn_delay_ms=200") +
            adapter("84:00.0", "2.3.0", "MT_1", std::string("burn_delay_ms=200 ") + c.extra_b));
        s.write_catalog(
            catalog({entry("MT_1", "2.3.5", "a.bin"), entry("MT_2", "2.3.5", "b.bin")}));
        s.add_image("a.bin", "MT_1", "2.3.5");
        s.add_image("b.bin", "MT_2", "2.3.5");
        if (c.args[0] == "-u") {
            ASSERT_EQ(s.run({"-d", "plan.xml"}).exit_code, 0);
        }
        RunOptions options;
        options.env = {{"RUNPAK_BURN_JOBS", "8"}};
        RunResult r = s.run_with(c.args, options);
        EXPECT_EQ(r.exit_code, 0) << r.err << s.log();
        std::vector<std::string> burnt;
        for (const BurnSpan &b : s.burn_spans())
            burnt.push_back(b.address);
        std::sort(burnt.begin(), burnt.end());
        EXPECT_EQ(burnt, c.burnt);
        std::vector<std::string> both = overlaps(s);
        EXPECT_EQ(std::count(both.begin(), both.end(), "04:00.0+84:00.0"), 0) << "one card";
        EXPECT_EQ(std::count(both.begin(), both.end(), "04:00.0+05:00.0"), 1) << "two cards";
        EXPECT_EQ(s.installed_version("84:00.0"), "2.3.5");
        take_diagnostics(r);
    }
}

// Progress on standard error, off a terminal: a line when each burn starts
// and one when it ends; standard output keeps its text.
TEST(ConcurrentBurns, ProgressLinesOnStandardError) {
    SimulatedServer s("");
    server(s, 2, {"", "burn_status=5 burn_text=-E-%20Burn%20aborted"});
    RunResult r = s.run({"-s"});
    EXPECT_EQ(r.exit_code, 2);
    const std::regex ok("runpak: 04:00.0 \\./nic_fw/a\\.bin: success after [0-9]+\\.[0-9] s\n");
    const std::regex failed(
        "runpak: 05:00.0 \\./nic_fw/b\\.bin: failed \\(exit status 5\\) after [0-9]+\\.[0-9] s\n");
    EXPECT_NE(r.err.find("runpak: burning 04:00.0 with ./nic_fw/a.bin\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("runpak: burning 05:00.0 with ./nic_fw/b.bin\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(std::regex_search(r.err, ok)) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, failed)) << r.err;
    EXPECT_EQ(r.out.find("runpak:"), std::string::npos) << r.out;
    EXPECT_EQ(s.log().find("runpak:"), std::string::npos) << s.log();
    take_diagnostics(r);
}

TEST(ConcurrentBurns, UnusableJobCountIsNamed) {
    SimulatedServer s("");
    server(s, 1);
    RunOptions options;
    options.env = {{"RUNPAK_BURN_JOBS", "65"}};
    RunResult r = s.run_with({"-s"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("runpak: RUNPAK_BURN_JOBS=65 is not a number from 1 to 64; 8 burns run "
                         "at once\n"),
              std::string::npos)
        << r.err;
    take_diagnostics(r);
}

} // namespace

// A signal that comes while the next burn is being prepared (here the
// query of 05:00.0's image, which takes 0.8 s, during the first burn)
// starts no new burn: the running one finishes and the run ends as after
// any interrupt.
TEST(ConcurrentBurns, SignalWhilePreparingStartsNoBurn) {
    SimulatedServer s("");
    s.describe(adapter("04:00.0", "2.3.0", "MT_1", "burn_delay_ms=1500") +
               adapter("05:00.0", "2.3.0", "MT_2"));
    s.write_catalog(catalog({entry("MT_1", "2.3.5", "a.bin"), entry("MT_2", "2.3.5", "b.bin")}));
    s.add_image("a.bin", "MT_1", "2.3.5");
    s.write_file("nic_fw/b.bin",
                 "RUNPAK-TEST-IMAGE\nPSID=MT_2\nVERSION=2.3.5\nQUERY_DELAY_MS=800\n");
    RunOptions options;
    options.signal.number = SIGTERM;
    // To runpak alone, as `kill PID` or a service manager sends it: the
    // image query is not hit by it.
    options.signal.to_group = false;
    options.signal.when = [](const SimulatedServer &srv, const RunResult &) {
        return !srv.burn_calls().empty();
    };
    RunResult r = s.run_with({"-s"}, options);
    ASSERT_TRUE(r.signal_sent);
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(s.burn_calls().size(), 1u) << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5") << "the running burn was cut";
    EXPECT_EQ(s.installed_version("05:00.0"), "2.3.0") << "a burn started after the signal";
    take_diagnostics(r);
}

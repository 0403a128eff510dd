// SPDX-License-Identifier: GPL-2.0-or-later
// The record of every burn: the "Burn record:" line of the event log and
// the journal entry, read from a journal socket the test owns.
#include <gtest/gtest.h>

#include <regex>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "report_scenario.h"
#include "simulated_server.h"
#include "stand_in_journal.h"

using namespace report_e2e;

namespace {

// The MESSAGE_ID expected for each outcome: kSucceeded goes with result success and PRIORITY 6,
// kFailed with result failed and PRIORITY 3.
const char *const kSucceeded = "ff4573c06240408e8710590e5124de69";
const char *const kFailed = "e809c8a1066d4d81a32e93fae38e56c6";

std::string sha256_of(const SimulatedServer &s, const std::string &relative) {
    RunResult r = s.run_direct({"sha256sum", relative});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // sha256sum prints the digest before the file name, and 256 bits make 64 hexadecimal digits.
    return r.out.substr(0, 64);
}

std::vector<std::string> burn_records(const SimulatedServer &s) {
    std::vector<std::string> texts;
    for (const LogEntry &e : entries_with(s, "[INFO]     ", "Burn record:"))
        texts.push_back(e.text);
    return texts;
}

// The seconds of the "Burn duration:" line of each device, in order.
std::vector<std::pair<std::string, double>> burn_durations(const SimulatedServer &s) {
    std::vector<std::pair<std::string, double>> found;
    const std::regex line("Burn duration: device (\\S+), ([0-9]+\\.[0-9]) s");
    for (const LogEntry &e : entries_with(s, "[INFO]     ", "Burn duration:")) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(e.text, m, line)) << e.text;
        if (!m.empty())
            found.emplace_back(m[1], std::stod(m[2]));
    }
    return found;
}

TEST(BurnRecord, EachBurnLoggedAndSentToTheJournal) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1", "burn_delay_ms=400") +
                      adapter("05:00.0", "2.8.1000", "MT_1", "burn_status=5"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
    const std::string digest = sha256_of(s, "nic_fw/fw-new.bin");
    StandInJournal journal(s.own_tmpdir());
    RunOptions options;
    options.journal_dir = journal.dir();
    RunResult r = s.run_with({"-s"}, options);

    ASSERT_EQ(r.exit_code, 2) << r.out << r.err << s.log();
    EXPECT_EQ(s.burn_calls().size(), 2u);
    const std::string ok = "Burn record: device 04:00.0, PSID MT_1, from 2.7.1000 to 2.9.1000, "
                           "image fw-new.bin, SHA-256 " +
                           digest + ", result success";
    const std::string bad = "Burn record: device 05:00.0, PSID MT_1, from 2.8.1000 to 2.9.1000, "
                            "image fw-new.bin, SHA-256 " +
                            digest + ", result failed";
    EXPECT_EQ(burn_records(s), (std::vector<std::string>{ok, bad})) << s.log();
    // Each record is followed by how long the tool ran, the record's text
    // left as it was for the readers that match it to its end.
    const std::vector<LogEntry> entries = s.log_entries();
    for (size_t i = 0; i + 1 < entries.size(); i++)
        if (entries[i].text.rfind("Burn record: ", 0) == 0) {
            const std::string device = entries[i].text.substr(20, 7);
            EXPECT_EQ(entries[i + 1].text.rfind("Burn duration: device " + device + ", ", 0), 0u)
                << s.log();
        }
    const auto durations = burn_durations(s);
    ASSERT_EQ(durations.size(), 2u) << s.log();
    EXPECT_EQ(durations[0].first, "04:00.0");
    EXPECT_GE(durations[0].second, 0.4);
    EXPECT_LT(durations[0].second, 60);
    EXPECT_EQ(durations[1].first, "05:00.0");
    EXPECT_LT(durations[1].second, durations[0].second);

    // The second burn starts after the first record: the journal's socket
    // is not handed to the flash tool.
    for (const ToolDescriptors &call : s.tool_descriptors())
        for (const auto &[fd, target] : call.fds)
            EXPECT_EQ(target.find("socket:"), std::string::npos)
                << call.kind << " call got descriptor " << fd << " " << target;

    std::vector<JournalEntry> journaled = journal.take();
    ASSERT_EQ(journaled.size(), 2u);
    const JournalEntry want[] = {
        {{"MESSAGE", ok},
         {"MESSAGE_ID", kSucceeded},
         {"PRIORITY", "6"},
         {"RUNPAK_DEVICE", "04:00.0"},
         {"RUNPAK_PSID", "MT_1"},
         {"RUNPAK_FROM", "2.7.1000"},
         {"RUNPAK_TO", "2.9.1000"},
         {"RUNPAK_IMAGE", "fw-new.bin"},
         {"RUNPAK_IMAGE_SHA256", digest},
         {"RUNPAK_RESULT", "success"}},
        {{"MESSAGE", bad},
         {"MESSAGE_ID", kFailed},
         {"PRIORITY", "3"},
         {"RUNPAK_DEVICE", "05:00.0"},
         {"RUNPAK_PSID", "MT_1"},
         {"RUNPAK_FROM", "2.8.1000"},
         {"RUNPAK_TO", "2.9.1000"},
         {"RUNPAK_IMAGE", "fw-new.bin"},
         {"RUNPAK_IMAGE_SHA256", digest},
         {"RUNPAK_RESULT", "failed"}},
    };
    for (size_t i = 0; i < 2; i++) {
        for (const auto &[field, value] : want[i])
            EXPECT_EQ(journaled[i][field], value) << "entry " << i << ", field " << field;
        // The source location that libsystemd's sd_journal_send() macro adds.
        EXPECT_EQ(journaled[i]["CODE_FUNC"], "send_burn_journal_entry") << "entry " << i;
        EXPECT_TRUE(
            std::regex_search(journaled[i]["CODE_FILE"], std::regex("/burn_journal\\.cpp$")))
            << journaled[i]["CODE_FILE"];
        EXPECT_TRUE(std::regex_match(journaled[i]["CODE_LINE"], std::regex("[1-9][0-9]*")))
            << journaled[i]["CODE_LINE"];
        // The milliseconds the line shows to a tenth of a second.
        const std::string ms = journaled[i]["RUNPAK_DURATION_MS"];
        ASSERT_TRUE(std::regex_match(ms, std::regex("[0-9]+"))) << ms;
        EXPECT_NEAR(std::stod(ms) / 1000, durations[i].second, 0.051) << ms;
    }
}

// The journal's library is opened by the run that writes an entry, not at
// every start: a listing never loads it, a burn does. The dynamic loader's
// own account (LD_DEBUG=libs), one file per process of runpak and its
// children, tells which libraries each loaded.
TEST(BurnRecord, JournalLibraryLoadedOnlyByABurn) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
    auto loaded_by = [&](const std::string &mode) {
        const std::string dir = s.own_tmpdir() + "/ld" + mode;
        std::filesystem::create_directories(dir);
        RunResult r =
            s.run_under_testbed({"sh", "-c", "LD_DEBUG=libs LD_DEBUG_OUTPUT=\"$1\" \"$2\" $3", "sh",
                                 dir + "/ld", SimulatedServer::runpak_path(), mode});
        EXPECT_EQ(r.exit_code, 0) << mode << "\n" << r.out << r.err;
        std::string account;
        for (const auto &file : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(file.path());
            account.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        EXPECT_NE(account.find("libxml2.so.2"), std::string::npos) << mode << ": no account";
        return account.find("libsystemd.so.0") != std::string::npos;
    };
    EXPECT_FALSE(loaded_by("-c"));
    EXPECT_TRUE(loaded_by("-s"));
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
}

// The report-driven update burns the report's version; a PSID with control
// characters stays one line; without a journal nothing is said about it.
TEST(BurnRecord, ReportDrivenUpdateWithoutJournal) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P%09UP"));
    // The same tab is spelled three ways: %09 in the server description, &#9; in the XML and \t in
    // the image. All three must agree for the burn to happen, and the record then shows the tab as
    // a question mark.
    s.write_catalog(catalog({entry("P&#9;UP", "2.3.5", "up.bin")}));
    s.add_image("up.bin", "P\tUP", "2.3.5");
    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    RunResult r = s.run({"-u", "nicdiscovery.xml"});

    ASSERT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
    EXPECT_EQ(burn_records(s),
              (std::vector<std::string>{"Burn record: device 04:00.0, PSID P?UP, from 2.3.0 to "
                                        "2.3.5, image up.bin, SHA-256 " +
                                        sha256_of(s, "nic_fw/up.bin") + ", result success"}))
        << s.log();
    // Nothing on standard error but the burn's progress lines.
    EXPECT_EQ(std::regex_replace(
                  r.err, std::regex("runpak: (burning [^\n]*|[^\n]* after [0-9.]+ s)\n"), ""),
              "")
        << r.err;
}

// A report that names no version burns the catalog's first entry of the
// PSID: the record's target is the version of that entry, as the image query
// confirmed it, in the log and in the journal, never the report's text.
TEST(BurnRecord, TargetIsTheVersionBurntWhateverTheReportSays) {
    struct Case {
        std::string version; // the report's version of the adapter
        const char *breaks;
    } cases[] = {
        {"", "no version: the record said \"to ,\""},
        {"   ", "only blanks: the same entry, the same target"},
        {" 2.9.1000 ", "blanks around the version: the target without them"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
        s.write_catalog(
            catalog({entry("MT_1", "2.9.1000", "fwA.bin"), entry("MT_1", "2.10.1000", "fwB.bin")}));
        s.add_image("fwA.bin", "MT_1", "2.9.1000");
        s.add_image("fwB.bin", "MT_1", "2.10.1000");
        s.write_file("plan.xml", discovery_report({report_device_at("04:00.0", "MT_1", "upgrade",
                                                                    "", c.version, "2.7.1000")}));
        StandInJournal journal(s.own_tmpdir());
        RunOptions options;
        options.journal_dir = journal.dir();
        RunResult r = s.run_with({"-u", "plan.xml"}, options);

        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
        EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
        const std::string record = "Burn record: device 04:00.0, PSID MT_1, from 2.7.1000 to "
                                   "2.9.1000, image fwA.bin, SHA-256 " +
                                   sha256_of(s, "nic_fw/fwA.bin") + ", result success";
        EXPECT_EQ(burn_records(s), std::vector<std::string>{record}) << s.log();
        std::vector<JournalEntry> entries = journal.take();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0]["MESSAGE"], record);
        EXPECT_EQ(entries[0]["RUNPAK_TO"], "2.9.1000");
    }
}

} // namespace

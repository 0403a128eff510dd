// SPDX-License-Identifier: GPL-2.0-or-later
// Faults around the program: the flash tool missing, broken or noisy, an
// event log or report that cannot be written, /tmp read-only, interrupts
// during a burn, descriptors handed to the flash tool. A run never reports
// success for something that failed.
// (The image tool missing, failing or finding nothing:
// ReportUpdate.BoardImageResolutionFailing.)
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "report_scenario.h"
#include "scenario.h"
#include "simulated_server.h"
#include "special_files.h"

using namespace report_e2e;
namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::vector<std::string>>;

const char *const ERROR = "[ERROR]    ";
const std::string kNotCompleted =
    "\nNIC firmware update did not complete.  Check log for errors. \n";
const std::string kWithErrors = "\nNIC firmware update completed with errors. \n";
const std::string kReboot = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
const std::string kCancelled = "\nFirmware upgrade cancelled by User \n";
const std::string kUpdateFailed = "read_discovery_report: Error at read_NIC_FW_xml_file\n";
const std::string kNotFlashed = "read_discovery_report: device 0 (04:00.0) was not flashed\n";
const std::string kToolMissing =
    "The flash tool ./nic_fw/mstflint is missing: no adapter can be queried. Install it (Debian "
    "package mstflint) as nic_fw/mstflint.\n";
const std::string kToolNotExecutable =
    "The flash tool ./nic_fw/mstflint is not executable: no adapter can be queried. Make it "
    "executable (chmod 0755 nic_fw/mstflint).\n";

// One board at 04:00.0 with a newer image in the repository, and a report
// that asks for it.
// The same without the line feed: the closing line on standard error.
const std::string kToolMissingLine = kToolMissing.substr(0, kToolMissing.size() - 1);
const std::string kToolNotExecutableLine =
    kToolNotExecutable.substr(0, kToolNotExecutable.size() - 1);
// A failed query's [ERROR] line up to the tool's first answer line.
const std::string kQueryFailed =
    "Could not query interface 04:00.0: no usable FW Version and PSID in "
    "the flash tool's answer; its first line: ";

void one_board(SimulatedServer &s, const std::string &extra = "", const std::string &tool = "") {
    s.describe(tool + adapter("04:00.0", "2.3.0", "P_A", extra));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.write_file("report.xml", discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
}

void make_unexecutable(SimulatedServer &s, const std::string &relative) {
    fs::permissions(s.path(relative), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Fault, FlashTool) {
    struct Case {
        const char *breaks;
        std::string extra, tool; // the board's options, an "@tool" line
        std::function<void(SimulatedServer &)> prepare;
        std::vector<std::string> args;
        int status;
        std::string console;             // on standard output
        std::vector<std::string> errors; // exact texts of the run's [ERROR] log entries
        std::string diagnosed;           // in the diagnostics file ("": none expected)
        std::string version;             // installed afterwards
        std::string cause; // the closing line on standard error after "exit status N: "
    } cases[] = {
        {"the tool missing: said once before the queries, and each failed query says why",
         "",
         "",
         [](SimulatedServer &s) { fs::remove(s.path("nic_fw/mstflint")); },
         {},
         2,
         kNotCompleted,
         {kToolMissing, kQueryFailed + "\"sh: 1: ./nic_fw/mstflint: not found\"\n"},
         "FWUPG_ERROR: PSID or FW_Version is not found for 04:00.0 interface\n"
         "Query of 04:00.0: ./nic_fw/mstflint -d 04:00.0 q 2>&1\n"
         "It ended with exit status 127.\n"
         "Its first lines of output (up to 20):\n"
         "sh: 1: ./nic_fw/mstflint: not found\n",
         "2.3.0",
         kToolMissingLine},
        {"the tool not executable: the same",
         "",
         "",
         [](SimulatedServer &s) { make_unexecutable(s, "nic_fw/mstflint"); },
         {},
         2,
         kNotCompleted,
         {kToolNotExecutable, kQueryFailed + "\"sh: 1: ./nic_fw/mstflint: Permission denied\"\n"},
         "FWUPG_ERROR: PSID or FW_Version is not found for 04:00.0 interface\n"
         "Query of 04:00.0: ./nic_fw/mstflint -d 04:00.0 q 2>&1\n"
         "It ended with exit status 126.\n"
         "Its first lines of output (up to 20):\n"
         "sh: 1: ./nic_fw/mstflint: Permission denied\n",
         "2.3.0",
         kToolNotExecutableLine},
        {"the tool refusing the device: its own words and status in the diagnostics file",
         "query=fail",
         "",
         nullptr,
         {},
         2,
         kNotCompleted,
         {kQueryFailed + "\"-E- Cannot open Device: 04:00.0. No such device or address.\"\n"},
         "FWUPG_ERROR: PSID or FW_Version is not found for 04:00.0 interface\n"
         "Query of 04:00.0: ./nic_fw/mstflint -d 04:00.0 q 2>&1\n"
         "It ended with exit status 1.\n"
         "Its first lines of output (up to 20):\n"
         "-E- Cannot open Device: 04:00.0. No such device or address.\n",
         "2.3.0",
         "could not query 04:00.0: \"-E- Cannot open Device: 04:00.0. No such device or "
         "address.\""},
        {"the tool no longer executable at the burn: a failed burn, not a success",
         "",
         "@tool unexec_after_queries=1\n",
         nullptr,
         {"-y"},
         2,
         kWithErrors,
         {"Not burning ./nic_fw/a.bin to 04:00.0: the flash tool cannot read the image's "
          "version and PSID (exit status 127, no output)\n"},
         "",
         "2.3.0",
         "Not burning ./nic_fw/a.bin to 04:00.0: the flash tool cannot read the image's "
         "version and PSID (exit status 127, no output)"},
        {"the burn failing",
         "burn_status=7 burn_text=-E-%20Flash%20is%20write%20protected",
         "",
         nullptr,
         {"-y"},
         2,
         "-E- Flash is write protected\n",
         {"Upgrade failed\n \n"},
         "",
         "2.3.0",
         "the burn of 04:00.0 failed; see mstflint.log"},
        {"the burn killed by a signal",
         "burn_signal=11",
         "",
         nullptr,
         {"-y"},
         2,
         kWithErrors,
         {"Upgrade failed\n \n"},
         "",
         "2.3.0",
         "the burn of 04:00.0 failed; see mstflint.log"},
        {"the burn printing 4 MiB: read through, the burn done",
         "burn_output_kb=4096",
         "",
         nullptr,
         {"-y"},
         0,
         kReboot,
         {},
         "",
         "2.3.5",
         ""},
        {"the query printing 2 MiB before its fields: the values still found",
         "query_noise_kb=2048",
         "",
         nullptr,
         {"-y"},
         0,
         kReboot,
         {},
         "",
         "2.3.5",
         ""},
        {"a query line of 2 MiB: kept in part, the rest read through, the fields after it found",
         "query_line_kb=2048",
         "",
         nullptr,
         {"-y"},
         0,
         kReboot,
         {},
         "",
         "2.3.5",
         ""},
        {"report-driven: the tool missing at the burn",
         "",
         "",
         [](SimulatedServer &s) { fs::remove(s.path("nic_fw/mstflint")); },
         {"-u", "report.xml"},
         2,
         "",
         {"read_discovery_report: device 0 (04:00.0) could not be queried before its burn "
          "(\"sh: 1: ./nic_fw/mstflint: not found\"); not burnt\n",
          kUpdateFailed},
         "",
         "2.3.0",
         "read_discovery_report: device 0 (04:00.0) could not be queried before its burn "
         "(\"sh: 1: ./nic_fw/mstflint: not found\"); not burnt"},
        {"report-driven: the burn failing",
         "burn_status=7 burn_text=-E-%20Flash%20is%20write%20protected",
         "",
         nullptr,
         {"-u", "report.xml"},
         2,
         "-E- Flash is write protected\n",
         {"Upgrade failed\n \n", kNotFlashed, kUpdateFailed},
         "",
         "2.3.0",
         "the burn of 04:00.0 failed; see mstflint.log"},
        {"report-driven: the burn killed by a signal",
         "burn_signal=9",
         "",
         nullptr,
         {"-u", "report.xml"},
         2,
         "",
         {"Upgrade failed\n \n", kNotFlashed, kUpdateFailed},
         "",
         "2.3.0",
         "the burn of 04:00.0 failed; see mstflint.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_board(s, c.extra, c.tool);
        if (c.prepare)
            c.prepare(s);
        RunResult r = s.run(c.args);

        EXPECT_EQ(r.exit_code, c.status) << r.err << s.log();
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out.substr(0, 4096);
        EXPECT_EQ(log_texts(s, ERROR), c.errors) << s.log();
        std::optional<std::string> diagnostics = take_diagnostics(r);
        if (!c.diagnosed.empty()) {
            ASSERT_TRUE(diagnostics.has_value());
            EXPECT_NE(diagnostics->find(c.diagnosed), std::string::npos) << *diagnostics;
        } else {
            EXPECT_FALSE(diagnostics.has_value()) << "an empty diagnostics file is removed";
        }
        // A tool that cannot be run is said once, on standard error too;
        // a run that fails ends standard error with its cause.
        std::string closing;
        if (c.status != 0)
            closing = "runpak: exit status " + std::to_string(c.status) + ": " + c.cause + "\n";
        for (const std::string &e : c.errors) {
            if (e.rfind("The flash tool", 0) == 0) {
                EXPECT_EQ(r.err, "runpak: " + e + closing);
            }
        }
        EXPECT_TRUE(r.err.size() >= closing.size() &&
                    r.err.compare(r.err.size() - closing.size(), closing.size(), closing) == 0)
            << r.err;
        EXPECT_EQ(s.installed_version("04:00.0"), c.version);
    }
}

// The image tool not executable, or answering with a megabyte on one line.
TEST(Fault, ImageTool) {
    const std::string huge(1 << 20, 'n');
    struct Case {
        std::string answer;
        bool executable;
        std::vector<std::string> errors; // exact texts, or their start when ending in "..."
        size_t burns;
        const char *breaks;
    } cases[] = {
        {"srv1#a.bin\n",
         false,
         {"command failed: ./getmlnxinfo imgfile 04:00.0 > data...",
          "read_discovery_report: Error in finding the image for Calvera/Dunmore2 of "
          "device 0 (04:00.0)\n"},
         0,
         "not executable: the shell's failure is the tool's, and nothing is burnt"},
        {"srv1#" + huge,
         true,
         {"Not burning ./nic_fw/" + huge.substr(0, 4095 - 5) +
              " to 04:00.0: the flash tool "
              "cannot read...",
          kNotFlashed, kUpdateFailed},
         0,
         "only the answer's first 4095 characters are read: a name the tool cannot open, so "
         "its image query refuses it"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_board(s);
        s.write_catalog(catalog({entry("P_A", "2.3.5", "fw-Calvera.bin")}));
        s.install_getmlnxinfo({{"04:00.0", c.answer, 0}});
        if (!c.executable)
            make_unexecutable(s, "getmlnxinfo");
        RunResult r = s.run({"-u", "report.xml"});

        EXPECT_EQ(r.exit_code, 2) << r.err << s.log();
        std::vector<std::string> errors = log_texts(s, ERROR);
        ASSERT_EQ(errors.size(), c.errors.size()) << s.log().substr(0, 4096);
        for (size_t i = 0; i < errors.size(); i++) {
            const std::string &want = c.errors[i];
            if (want.size() > 3 && want.compare(want.size() - 3, 3, "...") == 0)
                EXPECT_EQ(errors[i].rfind(want.substr(0, want.size() - 3), 0), 0u) << errors[i];
            else
                EXPECT_EQ(errors[i], want);
        }
        ASSERT_EQ(s.burn_calls().size(), c.burns);
        if (c.executable) {
            ASSERT_EQ(s.image_query_calls().size(), 1u);
            EXPECT_EQ(s.image_query_calls()[0][2], "./nic_fw/" + huge.substr(0, 4095 - 5));
        }
        EXPECT_TRUE(entries_starting(s, "data").empty()) << "answer file left behind";
    }
}

// One descriptor, closed when replaced or gone.
struct HeldFd {
    int fd = -1;
    void reset(int next = -1) {
        if (fd >= 0)
            close(fd);
        fd = next;
    }
    ~HeldFd() { reset(); }
};

std::string could_not_open(int error) {
    return "could not open mstflint\\.log \\(" + std::to_string(error) + "\\)";
}

TEST(Fault, EventLogCannotBeOpened) {
    const std::string not_regular = "mstflint\\.log is not a regular file";
    // A reader of the FIFO kept open for the whole case: the log then opens
    // without waiting, and must be refused all the same.
    HeldFd reader;
    struct Obstacle {
        std::function<void(SimulatedServer &)> place;
        std::string said; // what standard error says, as a pattern
        const char *breaks;
    } obstacles[] = {
        {[](SimulatedServer &s) { fs::create_directory(s.path("mstflint.log")); },
         could_not_open(EISDIR), "a directory at the log's name"},
        {[](SimulatedServer &s) {
             fs::create_symlink("missing/mstflint.log", s.path("mstflint.log"));
         },
         could_not_open(ELOOP), "a link to a place that cannot exist: not followed"},
        {[](SimulatedServer &s) {
             s.write_file("precious", "keep me\n");
             fs::create_symlink("precious", s.path("mstflint.log"));
         },
         could_not_open(ELOOP), "a link to another file: root does not append to it"},
        {[](SimulatedServer &s) { ASSERT_EQ(mkfifo(s.path("mstflint.log").c_str(), 0644), 0); },
         not_regular, "a FIFO nobody reads: open must not wait for a reader"},
        {[&reader](SimulatedServer &s) {
             ASSERT_EQ(mkfifo(s.path("mstflint.log").c_str(), 0644), 0);
             reader.reset(open(s.path("mstflint.log").c_str(), O_RDONLY | O_NONBLOCK));
         },
         not_regular, "a FIFO somebody reads: opens at once, but is no log"},
    };
    const std::vector<std::vector<std::string>> modes = {
        {}, {"-s"}, {"-c"}, {"-d"}, {"-u", "report.xml"}};
    for (const Obstacle &o : obstacles) {
        for (const auto &args : modes) {
            SCOPED_TRACE(std::string(o.breaks) + ", mode " + (args.empty() ? "upgrade" : args[0]));
            SimulatedServer s("");
            one_board(s);
            o.place(s);
            RunResult r = s.run(args);

            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(std::regex_match(
                r.err, std::regex("FWUPG_ERROR: " + o.said + ", event_log\\.cpp,[0-9]+\n")))
                << r.err;
            EXPECT_EQ(r.out.find("List of Network Adapters"), std::string::npos) << r.out;
            EXPECT_TRUE(s.tool_calls().empty());
            EXPECT_FALSE(s.exists("nicdiscovery.xml"));
            EXPECT_FALSE(s.exists("missing"));
            if (s.exists("precious")) {
                EXPECT_EQ(s.file("precious"), "keep me\n");
            }
            reader.reset();
        }
    }
}

// A report that cannot be written whole leaves the old one in place, no
// temporary file beside it, an [ERROR] line naming it, and status 2; a
// file-size limit makes the write fail instead of killing the run, whether
// SIGXFSZ comes in ignored or not. What is no regular file at the report's
// name is left exactly as it is: a rename would put a file in its place.
TEST(Fault, ReportCannotBeWritten) {
    const std::string temp = R"(\./\.out\.xml\.[A-Za-z0-9]{6})";
    struct Case {
        std::string target;
        std::function<void(SimulatedServer &)> prepare;
        std::optional<unsigned long> size_limit;
        std::vector<int> ignored;
        std::string why; // pattern of the reason after "Error saving TARGET: "
        const char *breaks;
    } cases[] = {
        {"missing/report.xml",
         nullptr,
         std::nullopt,
         {},
         "cannot create a file in missing: No such file or directory",
         "its directory missing"},
        {"reports",
         [](SimulatedServer &s) { s.write_file("reports/keep", "kept"); },
         std::nullopt,
         {},
         "cannot replace reports: it is a directory, not a regular file",
         "a directory at its name"},
        {"fifo",
         [](SimulatedServer &s) { special_files::fifo(s.path("fifo")); },
         std::nullopt,
         {},
         "cannot replace fifo: it is a FIFO, not a regular file",
         "a FIFO at its name"},
        {"null",
         [](SimulatedServer &s) { special_files::copy_of_device("/dev/null", s.path("null")); },
         std::nullopt,
         {},
         "cannot replace null: it is a character device, not a regular file",
         "a device at its name, as runpak -d /dev/null"},
        {"socket",
         [](SimulatedServer &s) { special_files::socket_node(s.path("socket")); },
         std::nullopt,
         {},
         "cannot replace socket: it is a socket, not a regular file",
         "a socket at its name"},
        {"link.xml",
         [](SimulatedServer &s) {
             s.write_file("old.xml", "old report\n");
             fs::create_symlink("old.xml", s.path("link.xml"));
         },
         std::nullopt,
         {},
         "cannot replace link\\.xml: it is a symbolic link, not a regular file",
         "a link at its name: neither it nor the file it names is replaced"},
        {"out.xml",
         [](SimulatedServer &s) { s.write_file("out.xml", "old report\n"); },
         300,
         {},
         "cannot write " + temp + ": File too large",
         "a file-size limit: the short write is seen, SIGXFSZ does not kill the run"},
        {"out.xml",
         [](SimulatedServer &s) { s.write_file("out.xml", "old report\n"); },
         300,
         {SIGXFSZ},
         "cannot write " + temp + ": File too large",
         "a file-size limit with SIGXFSZ ignored: the same"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_board(s);
        if (c.prepare)
            c.prepare(s);
        const std::string before = special_files::identity_of(s.path(c.target));
        RunOptions options;
        options.file_size_limit = c.size_limit;
        options.ignored_signals = c.ignored;
        RunResult r = s.run_with({"-d", c.target}, options);

        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, 2) << "a report not written is no success\n" << s.log();
        const std::vector<std::string> errors = log_texts(s, ERROR);
        ASSERT_EQ(errors.size(), 1u) << s.log();
        const std::string said = "xml_discovery_report: Error saving " + c.target + ": " + c.why;
        EXPECT_TRUE(std::regex_match(errors[0], std::regex(said + "\n"))) << errors[0];
        // The cause closes standard error, for a caller that reads no log.
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("runpak: exit status 2: could not write the report " + c.target +
                              ": " + c.why + "\n$")))
            << r.err;
        if (s.exists("reports/keep")) {
            EXPECT_EQ(s.file("reports/keep"), "kept");
        }
        if (c.target == "out.xml") {
            EXPECT_EQ(s.file("out.xml"), "old report\n") << "the old report stays whole";
        }
        EXPECT_EQ(special_files::identity_of(s.path(c.target)), before) << "what was there stays";
        if (s.exists("old.xml")) {
            EXPECT_EQ(s.file("old.xml"), "old report\n");
        }
        // No temporary file of the save is left beside the target.
        for (const std::string &name : s.list_dir())
            EXPECT_EQ(name.find(".XXXXXX"), std::string::npos) << name;
        EXPECT_EQ(entries_starting(s, "." + c.target + ".").size(), 0u);
        EXPECT_EQ(entries_starting(s, ".reports.").size(), 0u);
        take_diagnostics(r);
    }
}

TEST(Fault, TmpNotWritable) {
    if (SimulatedServer::under_memcheck())
        GTEST_SKIP() << "memcheck cannot start without a writable temporary directory";
    std::string why;
    if (!SimulatedServer::readonly_tmp_supported(&why))
        GTEST_SKIP() << why;
    struct Case {
        std::string board; // options of the board; a burn_text of "PSID Mismatch" is a refusal
        int status;
        std::string closing;
        std::vector<std::string> errors;
        std::string version;
        const char *breaks;
    } cases[] = {
        {"",
         0,
         kReboot,
         {},
         "2.3.5",
         "no diagnostics file: said so, and the run goes on and burns"},
        {"burn_status=1 burn_text=-E-%20PSID%20Mismatch",
         2,
         kWithErrors,
         {"Upgrade failed\n \n"},
         "2.3.0",
         "no file for the tool's output: a refusal is still a failed burn"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_board(s, c.board);
        RunOptions options;
        options.readonly_tmp = true;
        options.tmpdir = "/tmp"; // runpak's TMPDIR; the test kit points its own elsewhere
        RunResult r = s.run_with({"-y"}, options);

        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_TRUE(
            std::regex_search(r.out, std::regex("\nNot able to open this /tmp/data\\S{6} file\n")))
            << r.out;
        EXPECT_NE(r.out.find(c.closing), std::string::npos) << r.out;
        EXPECT_EQ(log_texts(s, ERROR), c.errors) << s.log();
        EXPECT_EQ(s.installed_version("04:00.0"), c.version);
        EXPECT_EQ(s.burn_calls().size(), 1u);
    }
}

// The warning the flash step logs for an interrupt it held off.
std::string interrupt_logged(int signal) {
    return "Signal " + std::to_string(signal) +
           " arrived during the burn of 04:00.0; the burn was let finish and no further adapter "
           "is examined\n";
}

// Ctrl-C at the terminal, or SIGTERM/SIGHUP to runpak, while the flash tool
// writes: the burn completes (the tool is out of the terminal's reach), its
// outcome is logged, and the run ends after it.
TEST(Interrupt, BurnIsNotCut) {
    struct Case {
        std::vector<std::string> args;
        std::string stdin_text;
        int signal;
        bool to_group;
        int status;
        std::string console; // on standard output
        const char *breaks;
    } cases[] = {
        {{}, "y\ny\n", SIGINT, true, 3, kCancelled, "ctrl-c during an interactive upgrade"},
        {{"-s"}, "", SIGTERM, false, 3, "", "SIGTERM to a silent upgrade"},
        {{"-y"}, "", SIGHUP, false, 3, kCancelled, "hang-up during an unattended upgrade"},
        {{"-u", "report.xml"}, "", SIGTERM, false, 2, "", "SIGTERM to the report-driven update"},
        {{"-u", "report.xml"}, "", SIGINT, true, 2, "", "ctrl-c during the report-driven update"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A", "burn_delay_ms=1500") +
                          adapter("05:00.0", "2.3.0", "P_B"));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin")}));
        s.add_image("a.bin", "P_A", "2.3.5");
        s.add_image("b.bin", "P_B", "2.3.5");
        s.write_file("report.xml",
                     discovery_report({report_device_at("04:00.0", "P_A", "upgrade"),
                                       report_device_at("05:00.0", "P_B", "upgrade")}));
        RunOptions options;
        options.stdin_text = c.stdin_text;
        options.signal.number = c.signal;
        options.signal.to_group = c.to_group;
        // One burn at a time: the second adapter waits and is never started.
        options.env = {{"RUNPAK_BURN_JOBS", "1"}};
        // The stand-in records its call as it starts the burn.
        options.signal.when = [](const SimulatedServer &srv, const RunResult &) {
            return !srv.burn_calls().empty();
        };
        RunResult r = s.run_with(c.args, options);

        ASSERT_TRUE(r.signal_sent);
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
        EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5") << "the burn was cut";
        EXPECT_NE(r.out.find("Burning image for 04:00.0 - 100%\n"), std::string::npos) << r.out;
        EXPECT_EQ(s.burn_calls().size(), 1u);
        EXPECT_EQ(s.installed_version("05:00.0"), "2.3.0");
        // The second adapter is not even looked at.
        EXPECT_EQ(r.out.find("on 05:00.0"), std::string::npos) << r.out;
        EXPECT_TRUE(scenario::entries_with(s, "[INFO]     ", "Selecting").size() ==
                    (c.args.empty() || c.args[0] != "-u" ? 1u : 0u))
            << s.log();
        EXPECT_EQ(scenario::entries_with(s, "[INFO]     ", "Upgrade SUCCESS").size(), 1u);
        EXPECT_EQ(scenario::entries_with(s, "[WARNING]  ", interrupt_logged(c.signal)).size(), 1u)
            << s.log();
        take_diagnostics(r);
    }
}

// Outside a burn an interrupt ends runpak at once, as it always did.
TEST(Interrupt, AtTheQuestionEndsTheRun) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    RunOptions options;
    options.keep_stdin_open = true;
    options.signal.number = SIGINT;
    options.signal.to_group = true;
    options.signal.when = [](const SimulatedServer &, const RunResult &so_far) {
        return so_far.out.find("y/n/q (y):") != std::string::npos;
    };
    RunResult r = s.run_with({}, options);

    ASSERT_TRUE(r.signal_sent);
    // umockdev-run hands on how runpak ended: killed by the signal.
    EXPECT_EQ(r.term_signal, SIGINT) << r.exit_code << r.out << r.err;
    EXPECT_EQ(r.out.find(kCancelled), std::string::npos);
    EXPECT_TRUE(s.burn_calls().empty());
    take_diagnostics(r);
}

// Processes running the stand-in flash tool of this server.
std::vector<int> flash_tool_processes(const SimulatedServer &s) {
    std::vector<int> pids;
    const fs::path tool = s.path("nic_fw/mstflint");
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        fs::path exe = fs::read_symlink(e.path() / "exe", ec);
        if (!ec && exe == tool)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

// Ctrl-C, or SIGTERM/SIGHUP to runpak alone, while the ports' queries run
// at once: runpak ends as it always did at that point, and no query is left
// reading an adapter's flash.
TEST(Interrupt, DuringTheQueriesEndsEveryQuery) {
    const struct {
        int signal;
        bool to_group;
        const char *breaks;
    } cases[] = {
        {SIGINT, true, "ctrl-c at the terminal"},
        {SIGINT, false, "SIGINT to runpak alone"},
        {SIGTERM, false, "SIGTERM to runpak alone: the queries are not in its reach otherwise"},
        {SIGHUP, false, "hang-up of runpak alone"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.breaks);
        std::string server;
        for (const char *addr : {"04:00.0", "05:00.0", "06:00.0"})
            server += adapter(addr, "2.3.0", "P_A", "query_delay_ms=20000");
        SimulatedServer s(server);
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
        s.write_file("tmp/.keep", "");
        RunOptions options;
        options.tmpdir = s.path("tmp");
        options.signal.number = c.signal;
        options.signal.to_group = c.to_group;
        options.signal.when = [](const SimulatedServer &srv, const RunResult &) {
            return srv.query_calls().size() == 3 && flash_tool_processes(srv).size() == 3;
        };
        RunResult r = s.run_with({"-y"}, options);

        ASSERT_TRUE(r.signal_sent);
        EXPECT_EQ(flash_tool_processes(s), std::vector<int>{}) << "a query outlived runpak";
        EXPECT_EQ(r.out.find("Infiniband card info"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("please check "), std::string::npos) << r.out;
        EXPECT_EQ(s.log(), "");
        EXPECT_TRUE(s.burn_calls().empty());
        // With the group, umockdev-run is interrupted too and its end hides
        // runpak's; alone, umockdev-run reports a signal's end as its number.
        if (c.to_group)
            continue;
        EXPECT_EQ(r.exit_code, c.signal) << r.out << r.err;
        EXPECT_EQ(s.list_dir("tmp"), std::vector<std::string>{".keep"})
            << "the empty diagnostics file is left behind";
    }
}

// A burn does not depend on runpak staying alive: killed outright mid-burn,
// runpak leaves a tool whose output has no reader, and the tool finishes.
TEST(Interrupt, BurnOutlivesAKilledRunpak) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A", "burn_delay_ms=1000"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    RunOptions options;
    options.signal.number = SIGKILL;
    options.signal.when = [](const SimulatedServer &, const RunResult &so_far) {
        return so_far.out.find("Burning image for 04:00.0 - 50%") != std::string::npos;
    };
    RunResult r = s.run_with({"-y"}, options);

    ASSERT_TRUE(r.signal_sent);
    EXPECT_EQ(r.term_signal, SIGKILL);
    for (int i = 0; i < 500 && !flash_tool_processes(s).empty(); i++)
        usleep(10000);
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5") << "the burn was cut";
    take_diagnostics(r);
}

// The reader of runpak's output gone mid-burn (`runpak -s | head`, a dropped
// ssh session): the burn completes, its outcome is logged, runpak ends by
// itself, not by SIGPIPE.
TEST(Interrupt, OutputReaderGoneMidBurn) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A", "burn_delay_ms=500 burn_output_kb=64"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    // sed stops reading at the burn's half-way line.
    RunResult r = s.run_under_testbed(
        {"sh", "-c", "{ \"$1\" -s; echo \"runpak status $?\" >&2; } | sed '/- 50%/q'", "sh",
         SimulatedServer::runpak_path()});

    EXPECT_NE(r.out.find("Burning image for 04:00.0 - 50%\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Burning image for 04:00.0 - 100%"), std::string::npos) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, std::regex("runpak status ([0-9]+)\n"))) << r.err;
    EXPECT_LT(std::stoi(m[1]), 128) << "runpak was killed by a signal";
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
    EXPECT_EQ(scenario::entries_with(s, "[INFO]     ", "Upgrade SUCCESS").size(), 1u) << s.log();
}

// Started with SIGCHLD ignored (some service managers and shells do that),
// a successful burn is still a success.
TEST(Interrupt, InheritedIgnoredSigchld) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    RunOptions options;
    options.ignored_signals = {SIGCHLD};
    RunResult r = s.run_with({"-s"}, options);

    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
    EXPECT_EQ(scenario::entries_with(s, "[INFO]     ", "Upgrade SUCCESS").size(), 1u) << s.log();
    EXPECT_EQ(log_texts(s, ERROR), std::vector<std::string>{}) << s.log();
    take_diagnostics(r);
}

// Not root: once a query failed, runpak says once that the flash tool
// normally needs root; when every query succeeded it says nothing.
TEST(Fault, NotRootIsSaidWhenAQueryFailed) {
    if (SimulatedServer::under_memcheck())
        GTEST_SKIP() << "memcheck cannot write its log as another user";
    const std::string warning = "runpak: not running as root; the flash tool normally needs root "
                                "to open the adapters\n";
    for (bool failing : {true, false}) {
        SCOPED_TRACE(failing ? "a query failed" : "every query succeeded");
        SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A") +
                          adapter("05:00.0", "2.3.0", "P_A", failing ? "query=fail" : "") +
                          adapter("06:00.0", "2.3.0", "P_A", failing ? "query=fail" : ""));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
        RunOptions options;
        if (geteuid() == 0) {
            // Run as nobody, in a server that nobody may reach and write.
            options.as_user = 65534;
            fs::permissions(fs::path(s.dir()).parent_path(), fs::perms::others_exec,
                            fs::perm_options::add);
            for (const std::string &d : {s.dir(), s.path("nic_fw")})
                fs::permissions(d, fs::perms::all);
        }
        RunResult r = s.run_with({"-c"}, options);

        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.err, failing ? warning : "");
        EXPECT_EQ(s.query_calls().size(), 3u);
        take_diagnostics(r);
    }
}

// The flash tool inherits nothing but standard input, output and error:
// neither the event log, nor the diagnostics file, nor the burn's capture,
// nor a pipe of an earlier query.
TEST(Descriptors, FlashToolGetsOnlyTheStandardStreams) {
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-y"}, {"-u", "report.xml"}}) {
        SCOPED_TRACE(args[0]);
        SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A") + adapter("05:00.0", "2.3.0", "P_B"));
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin")}));
        s.add_image("a.bin", "P_A", "2.3.5");
        s.add_image("b.bin", "P_B", "2.3.5");
        s.write_file("report.xml",
                     discovery_report({report_device_at("04:00.0", "P_A", "upgrade"),
                                       report_device_at("05:00.0", "P_B", "upgrade")}));
        RunResult r = s.run(args);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << s.log();

        std::multiset<std::string> kinds;
        for (const ToolDescriptors &call : s.tool_descriptors()) {
            kinds.insert(call.kind);
            std::set<int> numbers;
            for (const auto &[fd, target] : call.fds)
                if (!s.memcheck_log(target))
                    numbers.insert(fd);
            EXPECT_EQ(numbers, (std::set<int>{0, 1, 2})) << call.kind << " call inherited " << [&] {
                std::string all;
                for (const auto &[fd, target] : call.fds)
                    all += std::to_string(fd) + "=" + target + " ";
                return all;
            }();
        }
        EXPECT_EQ(kinds.count("b"), 2u);
        // Per adapter: its query (the inventory's, or -u's right before the
        // burn) and the image's.
        EXPECT_EQ(kinds.count("q"), 4u);
        take_diagnostics(r);
    }
}

} // namespace

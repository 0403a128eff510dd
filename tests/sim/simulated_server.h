// SPDX-License-Identifier: GPL-2.0-or-later
// Test kit for end-to-end tests: a simulated server in a fresh temporary
// working directory, on which the real runpak runs under umockdev with the
// stand-in flash tool (nic_fw/mstflint) and image tool (./getmlnxinfo).
//
//   SimulatedServer s(R"(04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1
//                        81:00.0 1ff0 1572 0207 1ff0 0001)");
//   s.write_catalog(xml);
//   s.add_image("fw-a.bin", "MT_1", "2.9.1000");
//   RunResult r = s.run({"-s"});
//   EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
//
// The description format is told in server_description.h and tests/README.md.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct RunResult {
    int exit_code = -1;  // exit status, or -1 when the process did not exit normally
    int term_signal = 0; // the signal that ended it, or 0
    bool timed_out = false;
    bool signal_sent = false; // RunOptions::signal was sent
    std::string out;          // standard output
    std::string err;          // standard error
    // The directory that was the run's /tmp (tests/private-tmp.sh): the
    // server's own, so that what the run left there is this test's alone.
    std::string tmp_dir;
};

// The path by which the test sees a file that a run named: a name below
// /tmp lies in the run's private /tmp (RunResult::tmp_dir), any other is as
// it was.
std::string seen_from_test(const RunResult &r, const std::string &path);

class SimulatedServer;

// One burn of the stand-in flash tool: its address and when it started and
// ended (CLOCK_MONOTONIC, microseconds).
struct BurnSpan {
    std::string address;
    long long start_us = 0, end_us = 0;
};

// A signal sent to runpak while it runs, as an operator or a service
// manager would: once `when` (polled every 10 ms with the server and the
// output so far) first returns true.
struct RunSignal {
    int number = 0;        // 0: none
    bool to_group = false; // true: to the process group, as ctrl-c at the terminal
                           // does; false: to the runpak process alone
    std::function<bool(const SimulatedServer &, const RunResult &)> when;
};

struct RunOptions {
    std::string stdin_text;
    bool keep_stdin_open = false; // after the text, standard input stays open until the end
    int timeout_seconds = 120;
    RunSignal signal;
    // /tmp read-only for the run (a private mount namespace); the server's
    // own directory stays writable. See readonly_tmp_supported().
    bool readonly_tmp = false;
    // runpak without umockdev, which refuses arguments that are not UTF-8;
    // only for runs that do not look at the PCI bus (-u).
    bool no_testbed = false;
    // Set in the run's environment (name, value).
    std::vector<std::pair<std::string, std::string>> env;
    // TMPDIR for runpak itself ("" unsets it); none: /tmp, the run's
    // private one. (umockdev keeps its testbed in the private /tmp either way.)
    std::optional<std::string> tmpdir;
    // Signals runpak starts with ignored, as a service manager may leave them.
    std::vector<int> ignored_signals;
    // Runs umockdev and runpak as this user (and group) id instead of the
    // test's own; needs root. The test makes the server's files reachable.
    std::optional<unsigned> as_user;
    // A shell redirection of runpak's standard output, such as ">&-" (closed)
    // or ">/dev/full" (every write fails); empty: the pipe that RunResult::out reads.
    std::string stdout_redirect;
    // mstflint.log replaced for the run by an empty file on a full one-page
    // tmpfs (bind mounts in the run's own mount namespace): it opens as a
    // regular file, but every write to it fails with ENOSPC.
    bool full_log = false;
    // A file-size limit (bytes) for runpak alone, as `ulimit -f` sets it:
    // a write past it fails (or raises SIGXFSZ).
    std::optional<unsigned long> file_size_limit;
    // Bound onto /run/systemd/journal for the run (in a /run of its own), so
    // that a socket the test binds there receives the run's journal entries.
    // Empty: the run has no journal.
    std::string journal_dir;
    // The program run instead of runpak (such as runpak-activate), and a
    // command line that runs everything after it, placed before umockdev
    // (such as tests/activation-sandbox.sh with its arguments).
    std::string program;
    std::vector<std::string> wrapper;
};

// The descriptors one flash tool call was started with: its kind ("q" a
// query, "b" a burn, "other") and descriptor number -> what it refers to.
struct ToolDescriptors {
    std::string kind;
    std::map<int, std::string> fds;
};

// One event-log entry: "[INFO]     " + " [" + stamp + "] " + text. The text
// runs up to the next entry and may span lines; the line feed that the log
// format adds after it is removed. Lines before the first entry give an
// entry with an empty tag.
struct LogEntry {
    std::string tag;   // the 11-character severity tag, e.g. "[ERROR]    "
    std::string stamp; // e.g. "Wed Jun 30 21:49:08 1993"
    std::string text;
};

// True when s has the layout of ctime_r without its line end.
bool is_ctime_stamp(const std::string &s);

// Splits event-log contents into entries.
std::vector<LogEntry> parse_log(const std::string &log);

// The contents of the diagnostics file ($TMPDIR or /tmp, dataXXXXXX) that a
// run named on its console, which is removed; nullopt when none was named or
// it is missing. A name below /tmp is read in the run's private /tmp.
std::optional<std::string> take_diagnostics(const RunResult &r);

// Answer of the stand-in image tool for one address ("*": any other).
struct GetmlnxinfoAnswer {
    std::string address;
    std::string output; // printed exactly, line feeds included
    int status = 0;
};

class SimulatedServer {
  public:
    // Creates the working directory with nic_fw/, copies the stand-in flash
    // tool to nic_fw/mstflint and writes the description (see describe()).
    // A malformed description fails the current test.
    explicit SimulatedServer(const std::string &description);
    // Removes the directory, unless RUNPAK_KEEP_TMP is set in the environment
    // (then its path is printed on standard error).
    ~SimulatedServer();
    SimulatedServer(const SimulatedServer &) = delete;
    SimulatedServer &operator=(const SimulatedServer &) = delete;

    // Replaces the description: nic_fw/server.conf and the umockdev device file.
    void describe(const std::string &description);

    // The working directory of the runs, and paths inside it.
    const std::string &dir() const { return work_; }
    // The directory that is /run/runpak for this server's runs (outside dir()).
    std::string run_lock_dir() const { return root_ + "/run-lock"; }
    std::string path(const std::string &relative) const { return work_ + "/" + relative; }
    // The directory (outside dir(), mode 1777) that is /tmp for every run
    // of this server (tests/private-tmp.sh), and a TMPDIR of its own: what
    // the runs leave in /tmp goes with the server, and no other test or
    // clean-up sees it.
    std::string own_tmpdir() const { return root_ + "/tmp"; }

    // Writes nic_fw/NICFWData.xml.
    void write_catalog(const std::string &xml);
    // Writes an image file nic_fw/NAME that carries that PSID and version.
    void add_image(const std::string &name, const std::string &psid, const std::string &version);
    // Copies the stand-in image tool to ./getmlnxinfo with these answers.
    void install_getmlnxinfo(const std::vector<GetmlnxinfoAnswer> &answers);

    // Any file in the working directory.
    void write_file(const std::string &relative, const std::string &content);
    bool exists(const std::string &relative) const;
    // Contents of the file; an empty text (and a test failure) when it is missing.
    std::string file(const std::string &relative) const;
    // Names of the entries of a directory of the working directory, sorted.
    std::vector<std::string> list_dir(const std::string &relative = ".") const;

    // Runs the real runpak with these arguments under umockdev, in dir(),
    // with stdin fed from the text and then closed. A run that takes longer
    // than the timeout is killed and fails the current test.
    RunResult run(const std::vector<std::string> &args, const std::string &stdin_text = "",
                  int timeout_seconds = 120) const;
    // The same with a signal sent meanwhile, or /tmp read-only.
    // With RUNPAK_VALGRIND=1 in the environment, runpak runs under valgrind's
    // memcheck (inside umockdev); any error it reports fails the current test.
    RunResult run_with(const std::vector<std::string> &args, const RunOptions &options) const;
    // Whether this machine lets a run have a read-only /tmp (unshare -m and
    // mounts); *why gets the reason when not.
    static bool readonly_tmp_supported(std::string *why);
    // Runs any command (argv[0] searched in PATH) under umockdev, in dir().
    RunResult run_under_testbed(const std::vector<std::string> &argv,
                                const std::string &stdin_text = "",
                                int timeout_seconds = 120) const;
    // Runs any command in dir() without umockdev.
    RunResult run_direct(const std::vector<std::string> &argv, const std::string &stdin_text = "",
                         int timeout_seconds = 120) const;

    // mstflint.log of the working directory ("" when absent) and its entries.
    std::string log() const;
    std::vector<LogEntry> log_entries() const;

    // Every argument list the stand-in flash tool received, in order, argv[0]
    // included as given; and only the burns (last argument "b") or queries.
    std::vector<std::vector<std::string>> tool_calls() const;
    std::vector<std::vector<std::string>> burn_calls() const;
    std::vector<std::vector<std::string>> query_calls() const;
    // The flash tool's queries of image files ("mstflint -i IMAGE q").
    std::vector<std::vector<std::string>> image_query_calls() const;
    // The burns the flash tool ran (nic_fw/mstflint.burns), in the order they ended.
    std::vector<BurnSpan> burn_spans() const;
    // Every argument list the stand-in NAME (devlink, mstfwreset) received
    // in nic_fw/NAME.calls.
    std::vector<std::vector<std::string>> calls_of(const std::string &name) const;
    // Current running= of that function (absent: its fw=), as the devlink
    // stand-in reports it; nullopt when not described.
    std::optional<std::string> running_version(const std::string &address) const;
    // Every argument list the stand-in image tool received.
    std::vector<std::vector<std::string>> getmlnxinfo_calls() const;
    // The descriptors of every flash tool call, in order.
    std::vector<ToolDescriptors> tool_descriptors() const;
    // True for a descriptor (by what it refers to) of memcheck's own log:
    // valgrind leaves it open in the programs runpak starts under RUNPAK_VALGRIND.
    bool memcheck_log(const std::string &target) const;

    // Current fw= of that function in nic_fw/server.conf (changed by burns);
    // nullopt when the function has none or is not described.
    std::optional<std::string> installed_version(const std::string &address) const;

    // Paths used by the runs.
    static std::string runpak_path();
    static std::string flash_standin_path();
    static std::string getmlnxinfo_standin_path();
    // Whether runpak runs under memcheck (RUNPAK_VALGRIND=1). Memcheck needs a
    // writable temporary directory and log file and takes the lowest free
    // descriptor for its log, so the tests that take those away skip then.
    static bool under_memcheck();

  private:
    RunResult run_child(const std::vector<std::string> &argv, const RunOptions &options) const;
    // The memcheck command line runpak is wrapped in, or none without RUNPAK_VALGRIND.
    std::vector<std::string> valgrind_prefix() const;
    // Fails the current test with what memcheck reported, and removes its logs.
    void check_valgrind_logs() const;
    std::vector<std::vector<std::string>> read_calls(const std::string &relative) const;

    std::string root_;    // temporary directory, removed at the end
    std::string work_;    // root_/work: the working directory of the runs
    std::string testbed_; // root_/testbed.umockdev
    // Diagnostics files the runs named on their console, removed at the end.
    mutable std::vector<std::string> named_diagnostics_;
};

// SPDX-License-Identifier: GPL-2.0-or-later
#include "simulated_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "server_description.h"

namespace fs = std::filesystem;

namespace {

// Flushes before the stream is destroyed, because the destructor would swallow a write error. A
// failure is recorded against the current test but does not stop it, so callers carry on.
void write_text(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        ADD_FAILURE() << "cannot write " << path;
}

void install_executable(const std::string &from, const std::string &to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        ADD_FAILURE() << "cannot copy " << from << " to " << to << ": " << ec.message();
        return;
    }
    fs::permissions(to,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
}

// Closes a descriptor once; -1 means closed.
void close_fd(int &fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// Checks by fixed position, with no locale or time functions. The length test comes first because
// everything after it indexes straight into the string, up to position 23.
bool is_ctime_stamp(const std::string &s) {
    // "Www Mmm dd hh:mm:ss yyyy", the day of month padded with a blank.
    static const std::string days = "SunMonTueWedThuFriSat";
    static const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    if (s.size() != 24)
        return false;
    auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9'; };
    // Steps by three so that only whole names match: "Mon" is found at offset 3, while "unM",
    // which straddles two names, is not.
    auto in_list = [](const std::string &list, const std::string &w) {
        for (size_t i = 0; i < list.size(); i += 3)
            if (list.compare(i, 3, w) == 0)
                return true;
        return false;
    };
    // Two characters as a number, a leading blank counting as zero: " 3" gives 3 and "30" gives
    // 30.
    auto number = [&](size_t i) { return (s[i] == ' ' ? 0 : s[i] - '0') * 10 + (s[i + 1] - '0'); };
    if (!(digit(9) && digit(11) && digit(12) && digit(14) && digit(15) && digit(17) && digit(18)))
        return false;
    // Seconds may reach 60 for a leap second. The day is checked only against 31, not against the
    // length of the month.
    if (number(8) < 1 || number(8) > 31 || number(11) > 23 || number(14) > 59 || number(17) > 60)
        return false;
    return in_list(days, s.substr(0, 3)) && s[3] == ' ' && in_list(months, s.substr(4, 3)) &&
           s[7] == ' ' && (s[8] == ' ' || digit(8)) && digit(9) && s[10] == ' ' && digit(11) &&
           digit(12) && s[13] == ':' && digit(14) && digit(15) && s[16] == ':' && digit(17) &&
           digit(18) && s[19] == ' ' && digit(20) && digit(21) && digit(22) && digit(23);
}

// Works in two passes: first the text is cut into lines, then each line either opens an entry or
// is joined to the one before it. Only a line with the full header opens an entry, so a message
// that merely starts with "[" stays part of the preceding text.
std::vector<LogEntry> parse_log(const std::string &log) {
    std::vector<std::string> lines;
    size_t start = 0;
    // A last line without a line feed is kept, and a final line feed adds no empty line: "a\n"
    // gives one line, "a\n\n" gives "a" and "".
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos)
            end = log.size();
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    std::vector<LogEntry> entries;
    for (const auto &line : lines) {
        // tag (11) + " [" + stamp (24) + "] " = 39 characters before the text.
        bool begins_entry = line.size() >= 39 && line[0] == '[' && line.compare(11, 2, " [") == 0 &&
                            is_ctime_stamp(line.substr(13, 24)) && line.compare(37, 2, "] ") == 0;
        if (begins_entry) {
            // Positions 0-10 are the tag, 11-12 the " [", 13-36 the stamp, 37-38 the "] ", and the
            // text starts at 39. It may be empty, when the line is exactly 39 characters long.
            entries.push_back({line.substr(0, 11), line.substr(13, 24), line.substr(39)});
        } else if (entries.empty()) {
            // Text before the first header gets an entry of its own instead of being dropped;
            // further such lines are appended to it by the branch below.
            entries.push_back({"", "", line});
        } else {
            entries.back().text += "\n" + line;
        }
    }
    return entries;
}

namespace {

// The console's words that name the diagnostics file, the file's path in group 1.
const std::regex &diagnostics_named() {
    // The path has to be absolute, free of blanks and directly followed by a line feed, as in
    // "/tmp/dataAb12Cd". Being static, the expression is compiled once and shared by
    // take_diagnostics() and run_with().
    static const std::regex named("please check (/\\S*/data[A-Za-z0-9]{6})\n");
    return named;
}

} // namespace

// Cutting four characters removes "/tmp" and keeps the slash: with tmp_dir "/x/tmp",
// "/tmp/dataAb12Cd" becomes "/x/tmp/dataAb12Cd". The prefix is compared with its trailing slash,
// so "/tmpfoo/a" is left alone.
std::string seen_from_test(const RunResult &r, const std::string &path) {
    if (r.tmp_dir.empty() || path.rfind("/tmp/", 0) != 0)
        return path;
    return r.tmp_dir + path.substr(4);
}

// Looks at the first file named in the output only. The text is read before the file is removed,
// so a second call for the same run finds nothing to read. An error in removing is ignored.
std::optional<std::string> take_diagnostics(const RunResult &r) {
    std::smatch m;
    if (!std::regex_search(r.out, m, diagnostics_named()))
        return std::nullopt;
    const std::string path = seen_from_test(r, m[1]);
    auto text = sim::read_file(path);
    std::error_code ec;
    fs::remove(path, ec);
    return text;
}

SimulatedServer::SimulatedServer(const std::string &description) {
    // runpak, run as root, refuses tools and files that group or others
    // may write: the kit's files are root's and 0644/0755 whatever the
    // caller's umask.
    umask(022);
    const char *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp() overwrites the six X's in place, which is why it
    // gets the string's own buffer.
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/runpak-e2e-XXXXXX";
    if (!mkdtemp(templ.data())) {
        ADD_FAILURE() << "mkdtemp " << templ << ": " << std::strerror(errno);
        return;
    }
    // Set only once the directory exists: an empty root_ is how the destructor knows that there is
    // nothing to clean up.
    root_ = templ;
    work_ = root_ + "/work";
    testbed_ = root_ + "/testbed.umockdev";
    fs::create_directories(work_ + "/nic_fw");
    // The runs' /tmp: runpak run as another user makes its files there too.
    fs::create_directory(own_tmpdir());
    // Needed although the directory was just made: the umask above would leave it 0755, whereas
    // setting permissions afterwards is not subject to the umask and gives 1777.
    fs::permissions(own_tmpdir(), fs::perms::all | fs::perms::sticky_bit);
    install_executable(flash_standin_path(), path("nic_fw/mstflint"));
    // Comes last because it writes into nic_fw/ and to testbed_, so both the directories and the
    // path must be in place.
    describe(description);
}

SimulatedServer::~SimulatedServer() {
    if (root_.empty())
        return;
    if (std::getenv("RUNPAK_KEEP_TMP")) {
        std::fprintf(stderr, "kept simulated server in %s\n", root_.c_str());
        return;
    }
    std::error_code ec;
    // These can lie outside root_, when a run had a TMPDIR elsewhere, so remove_all() below would
    // miss them. Those that a test has already taken are simply not there any more, and the error
    // code absorbs that.
    for (const std::string &path : named_diagnostics_)
        fs::remove(path, ec);
    fs::remove_all(root_, ec);
}

// Parses before writing, so a malformed description leaves both files as they were. The two must
// describe the same machine: server.conf keeps the text as given, the device file is derived from
// its parsed form.
void SimulatedServer::describe(const std::string &description) {
    std::string error;
    auto d = sim::parse_description(description, &error);
    if (!d) {
        ADD_FAILURE() << "bad server description, " << error;
        return;
    }
    std::string text = description;
    // Ends the last line, so that the file consists of complete lines; an empty description stays
    // empty.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    write_text(path("nic_fw/server.conf"), text);
    write_text(testbed_, sim::umockdev_device_file(*d));
}

void SimulatedServer::write_catalog(const std::string &xml) {
    write_text(path("nic_fw/NICFWData.xml"), xml);
}

// The name is taken relative to nic_fw/. No directories are created here, unlike in write_file().
void SimulatedServer::add_image(const std::string &name, const std::string &psid,
                                const std::string &version) {
    write_text(path("nic_fw/" + name), sim::image_file_text(psid, version));
}

// One line per answer: address, status and output. The output is encoded because it may itself
// hold blanks and line feeds, which would otherwise break up the line.
void SimulatedServer::install_getmlnxinfo(const std::vector<GetmlnxinfoAnswer> &answers) {
    std::string conf;
    for (const auto &a : answers)
        conf += a.address + " status=" + std::to_string(a.status) +
                " out=" + sim::percent_encode(a.output) + "\n";
    write_text(path("getmlnxinfo.conf"), conf);
    install_executable(getmlnxinfo_standin_path(), path("getmlnxinfo"));
}

void SimulatedServer::write_file(const std::string &relative, const std::string &content) {
    fs::path p = path(relative);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    write_text(p.string(), content);
}

bool SimulatedServer::exists(const std::string &relative) const {
    return fs::exists(path(relative));
}

std::string SimulatedServer::file(const std::string &relative) const {
    auto text = sim::read_file(path(relative));
    // A missing file fails the test but still returns, so the caller's later checks run against an
    // empty text. Use exists() first where absence is acceptable.
    if (!text) {
        ADD_FAILURE() << "missing file " << relative << " in " << work_;
        return {};
    }
    return *text;
}

// A directory that cannot be opened gives an empty list and no failure. Sorting is needed because
// directory iteration has no defined order.
std::vector<std::string> SimulatedServer::list_dir(const std::string &relative) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(path(relative), ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

RunResult SimulatedServer::run(const std::vector<std::string> &args, const std::string &stdin_text,
                               int timeout_seconds) const {
    RunOptions options;
    options.stdin_text = stdin_text;
    options.timeout_seconds = timeout_seconds;
    return run_with(args, options);
}

// Builds one command line from the outside in: each wrapper takes the rest as its arguments and
// executes it, so the order of the blocks below decides what each one affects. Mounts come before
// the change of user, since they need privileges that setpriv gives up. What should touch runpak
// but not umockdev-run comes after umockdev-run. run_child() then puts its own wrappers in front
// of it all.
RunResult SimulatedServer::run_with(const std::vector<std::string> &args,
                                    const RunOptions &options) const {
    std::vector<std::string> argv = options.wrapper;
    if (options.readonly_tmp) {
        // A private mount namespace: the server's directory is bound onto
        // itself first, so that it stays writable under the read-only /tmp.
        const std::string script = "mount --bind \"$1\" \"$1\" && mount --rbind /tmp /tmp && "
                                   "mount -o remount,bind,ro /tmp && shift && exec \"$@\"";
        // The "sh" after the script becomes $0 and root_ becomes $1; the script's shift then drops
        // root_, so that "$@" is exactly the command appended by the blocks that follow.
        argv.insert(argv.end(), {"unshare", "-m", "sh", "-c", script, "sh", root_});
    }
    // The touch gives the bind mount a target to cover. cat is expected to fail once the page is
    // used up, hence the "|| :" that keeps the chain going. The log is created only after that,
    // empty, so the first byte written to it finds no room. The last "sh" is $0 for the script.
    if (options.full_log)
        for (const char *a : {"sh", "-c",
                              // A regular file on a file system that is full: a
                              // one-page tmpfs filled up, the log bound onto it.
                              "touch mstflint.log && mount -t tmpfs -o size=4k runpak-full "
                              "/mnt && { cat /dev/zero > /mnt/full 2>/dev/null || :; } && "
                              ": > /mnt/log && mount --bind /mnt/log mstflint.log && "
                              "exec \"$@\"",
                              "sh"})
            argv.push_back(a);
    // The same number serves as user and group id. The supplementary groups are cleared too, or
    // the run would keep the access that the test's own groups give.
    if (options.as_user) {
        const std::string id = std::to_string(*options.as_user);
        for (const std::string &a : {std::string("setpriv"), "--reuid=" + id, "--regid=" + id,
                                     std::string("--clear-groups"), std::string("--")})
            argv.push_back(a);
    }
    if (!options.no_testbed)
        for (const char *a : {UMOCKDEV_RUN_PATH, "--device", testbed_.c_str(), "--"})
            argv.push_back(a);
    if (!options.ignored_signals.empty()) {
        // Set by perl between umockdev-run, which handles its own signals,
        // and runpak (dash cannot ignore SIGCHLD); an ignored signal stays
        // ignored across exec.
        std::string numbers;
        // Joined with commas into a single argument: signals 13 and 17 become "13,17". The perl
        // code shifts that argument off and splits it, which leaves @ARGV as the command to
        // execute.
        for (int sig : options.ignored_signals)
            numbers += (numbers.empty() ? "" : ",") + std::to_string(sig);
        for (const std::string &a :
             {std::string("perl"), std::string("-MPOSIX"), std::string("-e"),
              std::string("sigaction($_, POSIX::SigAction->new('IGNORE')) for split /,/, shift; "
                          "exec @ARGV or die \"exec: $!\""),
              numbers})
            argv.push_back(a);
    }
    // Limits are inherited, so placing this after umockdev-run leaves that program's own files
    // unlimited while everything from here inwards is bound.
    if (options.file_size_limit)
        for (const std::string &a :
             {std::string("prlimit"), "--fsize=" + std::to_string(*options.file_size_limit),
              std::string("--")})
            argv.push_back(a);
    // Three cases: no value keeps the TMPDIR that run_child() sets, an empty one only removes it,
    // and any other replaces it. Done here rather than in the environment of the whole run so that
    // umockdev-run does not see the change.
    if (options.tmpdir) {
        for (const char *a : {"env", "-u", "TMPDIR"})
            argv.push_back(a);
        if (!options.tmpdir->empty())
            argv.push_back("TMPDIR=" + *options.tmpdir);
    }
    // The redirection is pasted into the script as shell syntax, while the command travels as "$@"
    // and is not parsed again: ">&-" yields exec "$@" >&-.
    if (!options.stdout_redirect.empty())
        for (const std::string &a : {std::string("sh"), std::string("-c"),
                                     "exec \"$@\" " + options.stdout_redirect, std::string("sh")})
            argv.push_back(a);
    // Innermost of the wrappers, so memcheck examines the program itself and not the shells, perl
    // or umockdev-run around it.
    for (const auto &a : valgrind_prefix())
        argv.push_back(a);
    argv.push_back(options.program.empty() ? runpak_path() : options.program);
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = run_child(argv, options);
    // Called after each run and deletes what it reads, so a report is charged to the run that
    // produced it.
    check_valgrind_logs();
    // The diagnostics files the run named, for the test to take or the end
    // of the server to remove: a test run leaves none in /tmp.
    for (std::sregex_iterator m(r.out.begin(), r.out.end(), diagnostics_named()), end; m != end;
         ++m)
        named_diagnostics_.push_back(seen_from_test(r, (*m)[1]));
    return r;
}

// Tries the mounts on a throwaway server through run_child(), hence under the same outer wrappers
// as a real run. The script succeeds only if the mounts work and touch then fails: a /tmp that
// still accepts a file counts as unsupported.
bool SimulatedServer::readonly_tmp_supported(std::string *why) {
    SimulatedServer probe("");
    RunOptions options;
    options.timeout_seconds = 30;
    RunResult r = probe.run_child(
        {"unshare", "-m", "sh", "-c",
         "mount --rbind /tmp /tmp && mount -o remount,bind,ro /tmp && ! touch /tmp/.probe"},
        options);
    if (r.exit_code == 0)
        return true;
    // The caller may pass a null pointer when the reason does not matter.
    if (why)
        *why = "unshare -m with a read-only bind mount of /tmp failed: " + r.err;
    return false;
}

// Only the exact value "1" switches memcheck on; "yes" or "0" leave it off.
bool SimulatedServer::under_memcheck() {
    const char *v = std::getenv("RUNPAK_VALGRIND");
    return v && std::string(v) == "1";
}

std::vector<std::string> SimulatedServer::valgrind_prefix() const {
    if (!under_memcheck())
        return {};
    // Reports go to a file, so that runpak's own standard error stays as it is.
    return {"valgrind",
            "-q",
            "--error-exitcode=99",
            "--leak-check=full",
            "--errors-for-leak-kinds=definite",
            "--show-leak-kinds=definite",
            "--vgdb=no",
            "--log-file=" + root_ + "/valgrind-%p.log"};
}

// With -q, memcheck writes nothing unless it has something to report, so an empty log means no
// finding. Logs are removed either way. They lie in root_, not in the working directory, so
// list_dir() on the latter does not show them.
void SimulatedServer::check_valgrind_logs() const {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(root_, ec)) {
        std::string name = e.path().filename().string();
        if (name.rfind("valgrind-", 0) != 0)
            continue;
        std::string report = sim::read_file(e.path().string()).value_or("");
        if (!report.empty())
            ADD_FAILURE() << "memcheck reported:\n" << report;
        fs::remove(e.path(), ec);
    }
}

// Goes straight to run_child(), so neither memcheck nor the recording of diagnostics files in
// run_with() applies here.
RunResult SimulatedServer::run_under_testbed(const std::vector<std::string> &argv,
                                             const std::string &stdin_text,
                                             int timeout_seconds) const {
    std::vector<std::string> full = {UMOCKDEV_RUN_PATH, "--device", testbed_, "--"};
    full.insert(full.end(), argv.begin(), argv.end());
    RunOptions options;
    options.stdin_text = stdin_text;
    options.timeout_seconds = timeout_seconds;
    return run_child(full, options);
}

// Leaves out umockdev only: the run still has the server's private /tmp, its lock directory and
// the working directory.
RunResult SimulatedServer::run_direct(const std::vector<std::string> &argv,
                                      const std::string &stdin_text, int timeout_seconds) const {
    RunOptions options;
    options.stdin_text = stdin_text;
    options.timeout_seconds = timeout_seconds;
    return run_child(argv, options);
}

namespace {

// The first child of pid found in /proc, or -1.
pid_t child_of(pid_t pid) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        // Process directories have purely numeric names; the other entries of /proc are passed
        // over.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A process may end between the listing and this read. Its text is then empty, has no
        // closing parenthesis and is skipped below.
        std::string stat = sim::read_file(e.path().string() + "/stat").value_or("");
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        // For "812 (a (b)) S 640 ..." the rest after the last parenthesis is " S 640 ...", so the
        // parent is 640 and 812 is returned if that was asked for.
        if (rest >> state >> ppid && ppid == pid)
            return pid_t(std::stol(name));
    }
    return -1;
}

} // namespace

// The one place where processes are started, used by all the run functions. It forks with a pipe
// for each standard stream, then a single poll loop feeds the input, collects both outputs, sends
// the requested signal and enforces the timeout, and finally the child is reaped. Serving all the
// pipes in one loop avoids a deadlock in which parent and child each wait for the other to read.
RunResult SimulatedServer::run_child(const std::vector<std::string> &command,
                                     const RunOptions &options) const {
    // Whatever runs, runpak or a shell around it: the server's own run
    // lock directory, so that its runs exclude each other as on a real server
    // and never meet another test's runs or the machine's.
    std::vector<std::string> argv = {"sh", PRIVATE_RUN_LOCK_PATH, run_lock_dir()};
    // And its own /tmp, in which the server, the build and the sources stay
    // where they are.
    argv.insert(argv.end(), {"sh", PRIVATE_TMP_PATH, own_tmpdir(), root_, TESTKIT_BINARY_DIR,
                             TESTKIT_SOURCE_DIR, "--"});
    argv.insert(argv.end(), command.begin(), command.end());
    const std::string &stdin_text = options.stdin_text;
    const int timeout_seconds = options.timeout_seconds;
    RunResult r;
    // Filled in before anything can fail, so that seen_from_test() works on every result returned
    // from here.
    r.tmp_dir = own_tmpdir();
    int in[2], out[2], err[2];
    // Close-on-exec matters for the parent's ends: a program that inherited the write end of its
    // own standard input would never see end of file. The copies made by dup2() in the child do
    // not carry the flag and stay open.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    // A child that exits without reading its input must not kill the test.
    signal(SIGPIPE, SIG_IGN);
    // fork() copies unwritten stdio buffers into the child, so they are emptied beforehand.
    std::fflush(stdout);
    std::fflush(stderr);

    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        // Own process group, so a timeout can kill umockdev-run and everything below it.
        setpgid(0, 0);
        // An ignored signal stays ignored across exec, so the parent's setting is undone here;
        // otherwise the program would run with SIGPIPE ignored.
        signal(SIGPIPE, SIG_DFL);
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0)
            _exit(126);
        if (chdir(work_.c_str()) != 0)
            _exit(126);
        // umockdev preloads its library ahead of a sanitizer runtime.
        const char *asan = std::getenv("ASAN_OPTIONS");
        // Keeps the options of the caller's environment and appends one: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        std::string asan_options =
            std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
        setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
        setenv("LC_ALL", "C", 1);
        // Applied after ASAN_OPTIONS and LC_ALL, which a test can therefore override, but before
        // the journal directory and TMPDIR, which it cannot set this way.
        for (const auto &[name, value] : options.env)
            setenv(name.c_str(), value.c_str(), 1);
        // Read by tests/private-run-lock.sh.
        if (!options.journal_dir.empty())
            setenv("RUNPAK_TEST_JOURNAL_DIR", options.journal_dir.c_str(), 1);
        else
            unsetenv("RUNPAK_TEST_JOURNAL_DIR");
        // umockdev-run makes its testbed under TMPDIR: the private /tmp, or
        // the server's directory where /tmp is read-only.
        setenv("TMPDIR", options.readonly_tmp ? root_.c_str() : "/tmp", 1);
        // The pointers refer to the strings in argv, which must stay unchanged until the exec. The
        // list needs the null pointer at its end.
        std::vector<char *> cargv;
        cargv.reserve(argv.size() + 1);
        for (const auto &a : argv)
            cargv.push_back(const_cast<char *>(a.c_str()));
        cargv.push_back(nullptr);
        execvp(cargv[0], cargv.data());
        // Standard error is already the pipe, so the message arrives in RunResult::err, along with
        // exit status 127 as a shell would give it.
        std::fprintf(stderr, "exec %s: %s\n", cargv[0], std::strerror(errno));
        _exit(127);
    }

    // The parent must give up the child's ends: while it held a write end itself, the reads below
    // would never reach end of file and each run would last until its timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Index 0 is the child's input, 1 its output, 2 its error stream. close_fd() sets an entry to
    // -1, which poll() ignores.
    int fds[3] = {in[1], out[0], err[0]};
    // A text larger than the pipe would block a plain write(), and with it the reading of output
    // and the check of the deadline.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    if (stdin_text.empty() && !options.keep_stdin_open)
        close_fd(fds[0]);
    size_t written = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);

    // Runs until both outputs reach end of file, not until the child exits. A background process
    // that inherited one of them therefore keeps the run going, up to the deadline.
    while (fds[1] >= 0 || fds[2] >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            r.timed_out = true;
            kill(-pid, SIGKILL);
            break;
        }
        const bool signal_pending = options.signal.number != 0 && !r.signal_sent;
        // Asked at the top of each round, with the output collected so far. If there is no child
        // yet or kill() fails, signal_sent stays false and the next round tries again.
        if (signal_pending && options.signal.when && options.signal.when(*this, r)) {
            pid_t target = options.signal.to_group ? -pid : child_of(pid);
            // The test for -1 is essential: kill() with -1 would signal every process the test is
            // permitted to signal, and -1 is what child_of() returns when it finds none.
            if (target != -1 && kill(target, options.signal.number) == 0)
                r.signal_sent = true;
        }
        pollfd p[3];
        for (int i = 0; i < 3; ++i)
            p[i] = {fds[i], short(i == 0 ? POLLOUT : POLLIN), 0};
        // Input kept open after the text: nothing more to write.
        if (written == stdin_text.size())
            p[0].fd = -1;
        // While a signal is pending, the wait is cut to 10 ms so that the condition is polled:
        // with 2500 ms left it waits 10, otherwise the full 2500 or until a pipe is ready.
        int wait_ms = signal_pending ? std::min<int>(10, int(left.count())) : int(left.count());
        if (poll(p, 3, wait_ms) < 0 && errno != EINTR)
            break;
        // Also entered when the reader has gone. The write then fails with EPIPE, and the input is
        // closed.
        if (fds[0] >= 0 && p[0].revents) {
            ssize_t n = write(fds[0], stdin_text.data() + written, stdin_text.size() - written);
            // A write may take only part of the text; the rest follows in later rounds, starting
            // at this offset.
            if (n > 0)
                written += size_t(n);
            if (n < 0 && errno != EAGAIN)
                close_fd(fds[0]);
            if (written == stdin_text.size() && !options.keep_stdin_open)
                close_fd(fds[0]);
        }
        for (int i = 1; i < 3; ++i) {
            // Any event leads to a read, including a bare hang-up, since it is the read returning
            // 0 that marks the end of the stream.
            if (fds[i] < 0 || !p[i].revents)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n > 0)
                (i == 1 ? r.out : r.err).append(buf, size_t(n));
            else if (n == 0 || errno != EINTR)
                close_fd(fds[i]);
        }
    }
    // Comes before the wait, so that a child still reading an input that was kept open gets its
    // end of file and can finish.
    for (int &fd : fds)
        close_fd(fd);

    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        r.term_signal = WTERMSIG(status);
    // Reported only after the child is reaped, so the message holds all output collected up to the
    // deadline. The result is still returned to the caller.
    if (r.timed_out) {
        ADD_FAILURE() << "timed out after " << timeout_seconds << " s: " << sim::encode_call(argv)
                      << "\nstdout:\n"
                      << r.out << "\nstderr:\n"
                      << r.err;
    }
    return r;
}

std::string SimulatedServer::log() const {
    return sim::read_file(path("mstflint.log")).value_or("");
}

std::vector<LogEntry> SimulatedServer::log_entries() const {
    return parse_log(log());
}

std::vector<std::vector<std::string>>
SimulatedServer::read_calls(const std::string &relative) const {
    // One encoded call per line. A missing file means that the tool was not called and gives an
    // empty list, not a failure, so tests can check that nothing ran.
    std::vector<std::vector<std::string>> calls;
    std::istringstream in(sim::read_file(path(relative)).value_or(""));
    for (std::string line; std::getline(in, line);)
        calls.push_back(sim::decode_call(line));
    return calls;
}

std::vector<std::vector<std::string>> SimulatedServer::tool_calls() const {
    return read_calls("nic_fw/mstflint.calls");
}

std::vector<std::vector<std::string>> SimulatedServer::burn_calls() const {
    std::vector<std::vector<std::string>> burns;
    for (auto &c : tool_calls())
        if (!c.empty() && c.back() == "b")
            burns.push_back(c);
    return burns;
}

std::vector<std::vector<std::string>> SimulatedServer::query_calls() const {
    std::vector<std::vector<std::string>> queries;
    // Element 0 is the program name, so the option that tells a device from an image is at 1:
    // {"mstflint", "-d", "04:00.0", "q"} counts here, while the same call with "-i" belongs to
    // image_query_calls().
    for (auto &c : tool_calls())
        if (c.size() > 1 && c.back() == "q" && c[1] == "-d")
            queries.push_back(c);
    return queries;
}

std::vector<std::vector<std::string>> SimulatedServer::image_query_calls() const {
    std::vector<std::vector<std::string>> queries;
    for (auto &c : tool_calls())
        if (c.size() > 1 && c.back() == "q" && c[1] == "-i")
            queries.push_back(c);
    return queries;
}

std::vector<BurnSpan> SimulatedServer::burn_spans() const {
    std::vector<BurnSpan> spans;
    // Checked first because file() fails the test for a missing file, and no burns is a legitimate
    // outcome.
    std::istringstream in(exists("nic_fw/mstflint.burns") ? file("nic_fw/mstflint.burns") : "");
    BurnSpan b;
    // Reads three blank-separated fields per burn and stops at the first record that is incomplete
    // or not numeric.
    while (in >> b.address >> b.start_us >> b.end_us)
        spans.push_back(b);
    return spans;
}

std::vector<std::vector<std::string>> SimulatedServer::calls_of(const std::string &name) const {
    return read_calls("nic_fw/" + name + ".calls");
}

// Falls back to fw when the description has no running value. Unlike installed_version(), a
// description that cannot be read gives nullopt without failing the test.
std::optional<std::string> SimulatedServer::running_version(const std::string &address) const {
    auto d = sim::read_description(path("nic_fw/server.conf"), nullptr);
    const sim::PciFunction *f = d ? d->find(address) : nullptr;
    if (!f)
        return std::nullopt;
    return f->running ? f->running : f->fw;
}

std::vector<std::vector<std::string>> SimulatedServer::getmlnxinfo_calls() const {
    return read_calls("getmlnxinfo.calls");
}

std::vector<ToolDescriptors> SimulatedServer::tool_descriptors() const {
    std::vector<ToolDescriptors> calls;
    for (const auto &words : read_calls("nic_fw/mstflint.fds")) {
        if (words.empty())
            continue;
        ToolDescriptors d;
        d.kind = words[0];
        for (size_t i = 1; i < words.size(); ++i) {
            // Splits at the first "=", so the target may contain more of them: "1=/a=b" gives
            // descriptor 1 and "/a=b". A word without one is recorded with an empty target.
            size_t eq = words[i].find('=');
            d.fds[std::atoi(words[i].substr(0, eq).c_str())] =
                eq == std::string::npos ? "" : words[i].substr(eq + 1);
        }
        calls.push_back(d);
    }
    return calls;
}

// False whenever memcheck is off, whatever the target; the prefix has to match the --log-file
// pattern in valgrind_prefix().
bool SimulatedServer::memcheck_log(const std::string &target) const {
    return !valgrind_prefix().empty() && target.rfind(root_ + "/valgrind-", 0) == 0;
}

std::optional<std::string> SimulatedServer::installed_version(const std::string &address) const {
    std::string error;
    // Read from disk at each call, because burns change the file during a run. An unreadable
    // description fails the test, whereas an address that is not described only yields nullopt.
    auto d = sim::read_description(path("nic_fw/server.conf"), &error);
    if (!d) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    const sim::PciFunction *f = d->find(address);
    return f ? f->fw : std::nullopt;
}

std::string SimulatedServer::runpak_path() {
    return RUNPAK_BINARY_PATH;
}
std::string SimulatedServer::flash_standin_path() {
    return MSTFLINT_STANDIN_PATH;
}
std::string SimulatedServer::getmlnxinfo_standin_path() {
    return GETMLNXINFO_STANDIN_PATH;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/event_log.h"
#include "cli/held_output.h"

// Starts programs and turns the way they end into a status or a result, through the shell or by
// fork and execv with an argument list. Standard output is flushed before a child starts, so that
// our earlier text stays ahead of the child's. run_and_tee raises an InterruptShield, lets
// start_tee_child fork, copies both pipes until they end and then reaps the child; run_captured
// does its own fork and feeds input while it drains output. The shield's handler and noted() share
// one process-wide variable.
int do_command(const std::string &command) {
    console_out(command + " \n");
    fflush(stdout);
    int status = system(command.c_str());
    if (status == -1)
        return 255;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

Pipe open_read_pipe(const std::string &command) {
    fflush(stdout);
    // "e": the read end is not inherited by later children.
    return Pipe(popen(command.c_str(), "re"));
}

namespace {

// Written by the signal handler and read by ordinary code, hence volatile sig_atomic_t. It keeps
// only the latest signal.
volatile sig_atomic_t g_interrupt = 0;

extern "C" void note_interrupt(int sig) {
    g_interrupt = sig;
}

// Writes everything; false when fd cannot take more (EPIPE and the like).
bool write_all(int fd, const char *data, size_t size) {
    // write may take only part: if 1000 of 4096 bytes go out, data moves on by 1000 and 3096
    // remain for the next turn.
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

extern "C" void ignore_signal(int) {}

// In a child about to run a tool that must not be cut short: a process
// group of its own, so ctrl-c won't reach it, and SIGPIPE ignored, so that
// it goes on when we are gone (killed, out of memory) and its output pipe
// has no reader. The parent calls setpgid(pid, pid) too, so that the group
// exists before any signal could be sent to it.
void shield_child() {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_IGN);
}

} // namespace

InterruptShield::InterruptShield() {
    // Cleared before the handlers go in; clearing it afterwards could wipe out a signal that had
    // just been noted.
    g_interrupt = 0;
    struct sigaction note = {};
    note.sa_handler = note_interrupt;
    // Interrupted reads and writes resume by themselves. poll does not restart even so, which is
    // why its callers handle EINTR.
    note.sa_flags = SA_RESTART;
    sigemptyset(&note.sa_mask);
    for (size_t i = 0; i < kCount; i++) {
        // Asks for the current handling without changing it, so saved_ is filled for the
        // destructor even when the signal is ignored and left alone.
        sigaction(kSignals[i], nullptr, &saved_[i]);
        if (saved_[i].sa_handler != SIG_IGN)
            sigaction(kSignals[i], &note, nullptr);
    }
}

InterruptShield::~InterruptShield() {
    for (size_t i = 0; i < kCount; i++)
        sigaction(kSignals[i], &saved_[i], nullptr);
}

int InterruptShield::noted() const {
    return g_interrupt;
}

bool start_tee_child(const std::string &program, const std::vector<std::string> &argv,
                     TeeChild &child) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return false;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    // In its own process group the child is not in the terminal's
    // foreground, and reading the terminal would stop it for good: it reads
    // end of input instead.
    const bool terminal_input = isatty(STDIN_FILENO);
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            close(fd);
        return false;
    }
    if (pid == 0) {
        shield_child();
        if (terminal_input) {
            int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0)
                _exit(1);
        }
        // A child whose output would go astray must not run at all.
        if (dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0)
            _exit(1);
        execv(program.c_str(), args.data());
        _exit(1);
    }
    setpgid(pid, pid);
    close(out[1]);
    close(err[1]);
    child.pid = pid;
    child.out = out[0];
    child.err = err[0];
    return true;
}

bool reap_tee_child(TeeChild &child, ChildResult &result, bool block) {
    int status = 0;
    pid_t got;
    do
        got = waitpid(child.pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    // Do not call again after a true return: waitpid takes -1 as "any child" and could collect
    // another one's status.
    child.pid = -1;
    if (got < 0) {
        result.started = false;
        return true;
    }
    result.started = true;
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return true;
}

std::string still_running_notice(const std::string &what, time_t since,
                                 const std::string &command) {
    return "runpak: still waiting for " + what + " (running since " + ctime_text(since) +
           "): " + command + "\n";
}

void prepare_process_signals() {
    signal(SIGCHLD, SIG_DFL);
    struct sigaction quiet = {};
    quiet.sa_handler = ignore_signal;
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGPIPE, &quiet, nullptr);
}

ChildResult run_and_tee(const std::string &program, const std::vector<std::string> &argv,
                        FILE *capture, const StillRunning &notice) {
    ChildResult result;
    if (capture)
        fflush(capture);
    // Up before the fork and down only on return, so a signal is noted at any point from start to
    // reaping.
    InterruptShield deferred;
    TeeChild child;
    if (!start_tee_child(program, argv, child)) {
        result.interrupt = deferred.noted();
        return result;
    }
    result.started = true;

    // Show the tool's output as it comes (a burn takes minutes), each stream
    // on its own, and keep a copy of both. A stream of ours that fails (its
    // reader gone) is given up; the tool's output is still read to its end.
    pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
    bool shown[2] = {true, true};
    const int targets[2] = {STDOUT_FILENO, STDERR_FILENO};
    int open_streams = 2;
    char buf[4096];
    const auto started = std::chrono::steady_clock::now();
    const time_t started_wall = time(nullptr);
    // With no notice time the notice counts as given, and poll waits without a limit.
    bool noticed = notice.after.count() <= 0;
    std::string command = program;
    // Starts at 1 because program stands in for argv[0]: /bin/sleep with {"sleep", "0.6"} is named
    // "/bin/sleep 0.6".
    for (size_t i = 1; i < argv.size(); i++)
        command += " " + argv[i];
    while (open_streams > 0) {
        int timeout_ms = -1;
        if (!noticed) {
            // With 200 ms set and 50.3 ms gone, 149.7 is cut to 149 and poll waits 150. The extra
            // millisecond keeps it from waking just short of the deadline; a time already past
            // gives 1.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            started + notice.after - std::chrono::steady_clock::now())
                            .count();
            timeout_ms = static_cast<int>(std::max<long long>(0, left) + 1);
        }
        int ready = poll(fds, 2, timeout_ms);
        // Tested after every wake-up, not only on a timeout, so a child that writes all the time
        // is named too.
        if (!noticed && std::chrono::steady_clock::now() - started >= notice.after) {
            noticed = true;
            if (shown[1]) {
                std::string text = still_running_notice(notice.what, started_wall, command);
                shown[1] = write_all(STDERR_FILENO, text.data(), text.size());
            }
        }
        // A noted signal ends poll early with EINTR. revents is not valid then, so start over with
        // a fresh timeout.
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A hang-up is read as well: the pipe may still hold data, and only a read of 0 marks
            // its end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other stream can go on alone.
                fds[i].fd = -1;
                open_streams--;
                continue;
            }
            if (shown[i])
                shown[i] = write_all(targets[i], buf, static_cast<size_t>(n));
            if (capture)
                fwrite(buf, 1, static_cast<size_t>(n), capture);
        }
    }
    // Only a failed poll leaves streams open here.
    for (const pollfd &p : fds)
        if (p.fd >= 0)
            close(p.fd);
    if (capture)
        fflush(capture);

    // A child may close both outputs and run on, so the end of the streams is not its end. The
    // wait happens with the shield still up, and interrupt is read after it.
    reap_tee_child(child, result, true);
    result.interrupt = deferred.noted();
    return result;
}

namespace {

// SIGPIPE held back while we write to a child that may have ended; one that
// arrived meanwhile is taken off again, so that it does not end the process.
class HeldSigpipe {
  public:
    HeldSigpipe() {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_only, &saved_);
    }
    ~HeldSigpipe() {
        sigset_t pipe_only, pending;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigpending(&pending);
        // If SIGPIPE was already blocked before us, a pending one may be the caller's and is left
        // alone. The zero timeout keeps sigtimedwait from waiting.
        if (sigismember(&pending, SIGPIPE) && !sigismember(&saved_, SIGPIPE)) {
            const timespec none = {0, 0};
            sigtimedwait(&pipe_only, nullptr, &none);
        }
        // Must come last: unblocking with a SIGPIPE still pending would deliver it.
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    HeldSigpipe(const HeldSigpipe &) = delete;
    HeldSigpipe &operator=(const HeldSigpipe &) = delete;

  private:
    sigset_t saved_;
};

constexpr size_t CAPTURE_LIMIT = 1 << 20;

// run_captured(), the child shielded as shield_child() does when shielded.
CapturedChild captured(const std::string &program, const std::vector<std::string> &argv,
                       std::string_view input, bool shielded) {
    CapturedChild result;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int *p : {in, out, err})
            for (int i = 0; i < 2; i++)
                if (p[i] >= 0) {
                    close(p[i]);
                    p[i] = -1;
                }
    };
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        close_all();
        return result;
    }
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);

    fflush(stdout);
    fflush(stderr);
    HeldSigpipe held;
    pid_t pid = fork();
    if (pid < 0) {
        close_all();
        return result;
    }
    if (pid == 0) {
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(out[1], STDOUT_FILENO) < 0 ||
            dup2(err[1], STDERR_FILENO) < 0)
            _exit(127);
        // The child starts with our signal mask; it must not keep SIGPIPE held.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (shielded)
            shield_child();
        execv(program.c_str(), args.data());
        _exit(127);
    }
    if (shielded)
        setpgid(pid, pid);
    result.started = true;
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in[0] = out[1] = err[1] = -1;
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    }

    // Feed the input and drain both outputs together, so that neither side
    // can block the other.
    size_t written = 0;
    std::string *targets[2] = {&result.out, &result.err};
    char buf[4096];
    while (in[1] >= 0 || out[0] >= 0 || err[0] >= 0) {
        pollfd fds[3] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (in[1] >= 0 && fds[0].revents) {
            ssize_t n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0)
                written += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
        for (int i = 0; i < 2; i++) {
            int &fd = i == 0 ? out[0] : err[0];
            if (fd < 0 || !(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fd);
                fd = -1;
                continue;
            }
            std::string &target = *targets[i];
            target.append(buf, std::min(static_cast<size_t>(n), CAPTURE_LIMIT - target.size()));
        }
    }
    close_all();

    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.started = false;
            return result;
        }
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

} // namespace

CapturedChild run_captured(const std::string &program, const std::vector<std::string> &argv,
                           std::string_view input) {
    return captured(program, argv, input, false);
}

CapturedChild run_captured_shielded(const std::string &program,
                                    const std::vector<std::string> &argv) {
    return captured(program, argv, "", true);
}

bool read_line(FILE *in, std::string &line) {
    // getline allocates the buffer, which must be freed even when it returns -1. Assigning by
    // length keeps zero bytes within the line.
    char *buf = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&buf, &cap, in);
    if (n > 0)
        line.assign(buf, static_cast<size_t>(n));
    else
        line.clear();
    free(buf);
    return n > 0;
}

int run_to_descriptor(const std::string &shown, const std::string &program,
                      const std::vector<std::string> &argv, int out_fd) {
    printf("%s \n", shown.c_str());
    fflush(stdout);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return 255;
    if (pid == 0) {
        if (dup2(out_fd, STDOUT_FILENO) < 0)
            _exit(127);
        // A blocked signal would stay blocked across execv, so the program starts with an empty
        // mask.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execv(program.c_str(), args.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return 255;
    // Tested first, as WEXITSTATUS means something only after a normal exit. A child killed by
    // signal 9 gives 137.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

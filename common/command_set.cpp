// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/command_set.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
// How long commands get to end after the interrupt is passed on to them.
constexpr auto kGrace = std::chrono::seconds(2);

volatile sig_atomic_t g_caught = 0;

extern "C" void note_signal(int sig) {
    g_caught = sig;
}

// While alive, SIGINT, SIGTERM and SIGHUP are blocked and noted by a handler
// instead of ending the process; they can arrive only inside wait(), which
// then returns early. Ignored signals stay ignored. The previous handling
// and mask come back at the end.
class HeldInterrupts {
  public:
    HeldInterrupts() {
        g_caught = 0;
        sigset_t block;
        sigemptyset(&block);
        for (int sig : kInterrupts)
            sigaddset(&block, sig);
        sigprocmask(SIG_BLOCK, &block, &old_mask_);
        struct sigaction note = {};
        note.sa_handler = note_signal;
        sigemptyset(&note.sa_mask);
        for (size_t i = 0; i < std::size(kInterrupts); i++) {
            sigaction(kInterrupts[i], nullptr, &saved_[i]);
            if (saved_[i].sa_handler != SIG_IGN)
                sigaction(kInterrupts[i], &note, nullptr);
        }
        wait_mask_ = old_mask_;
        for (int sig : kInterrupts)
            sigdelset(&wait_mask_, sig);
    }
    ~HeldInterrupts() {
        for (size_t i = 0; i < std::size(kInterrupts); i++)
            sigaction(kInterrupts[i], &saved_[i], nullptr);
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    }
    HeldInterrupts(const HeldInterrupts &) = delete;
    HeldInterrupts &operator=(const HeldInterrupts &) = delete;

    // The mask a child must get back before it starts its program.
    const sigset_t &old_mask() const { return old_mask_; }

    // poll() during which the interrupts can arrive.
    int wait(std::vector<pollfd> &fds, int timeout_ms) const {
        timespec ts{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
        return ppoll(fds.data(), fds.size(), timeout_ms < 0 ? nullptr : &ts, &wait_mask_);
    }
    int caught() const { return g_caught; }

  private:
    sigset_t old_mask_;
    sigset_t wait_mask_;
    struct sigaction saved_[std::size(kInterrupts)];
};

// The environment of the commands: ours with the given entries set.
std::vector<std::string> command_environment(const std::vector<std::string> &set) {
    std::vector<std::string> env;
    for (char **e = environ; e && *e; e++) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string &s : set)
            replaced = replaced || s.substr(0, s.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

struct Running {
    size_t job = 0;
    pid_t pid = -1;
    int out = -1; // read end of the command's output; -1 once at its end
    Clock::time_point started;
    time_t started_wall = 0;
    bool noticed = false;
    bool exited = false;
};

// Starts job's command; false when no child could be made.
bool start(const ShellJob &job, const std::vector<char *> &envp, const sigset_t &child_mask,
           Running &r) {
    int fds[2], in[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Standard input: an empty pipe, closed at once, so a read sees its end.
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    close(in[1]);
    const pid_t parent = getpid();
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        close(in[0]);
        return false;
    }
    if (pid == 0) {
        // Its own process group, so ending it reaches whatever the shell
        // started; and no query may outlive us, not even a SIGKILL of us.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(1);
        sigprocmask(SIG_SETMASK, &child_mask, nullptr);
        if (dup2(in[0], STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(127);
        const char *argv[] = {"sh", "-c", job.command.c_str(), nullptr};
        execve("/bin/sh", const_cast<char **>(argv), envp.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(fds[1]);
    close(in[0]);
    r.pid = pid;
    r.out = fds[0];
    r.started = Clock::now();
    r.started_wall = time(nullptr);
    return true;
}

// Records how the child ended, when it has; false while it runs.
bool reap(Running &r, ShellJob &job, bool block) {
    int status = 0;
    pid_t got;
    do
        got = waitpid(r.pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return false;
    r.exited = true;
    if (got < 0) {
        job.result.started = false;
        return true;
    }
    if (WIFEXITED(status))
        job.result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        job.result.signal = WTERMSIG(status);
    return true;
}

// Ends every running command after an interrupt: sig first, SIGKILL for
// those still there after the grace period; all are reaped.
void end_all(std::vector<Running> &running, std::vector<ShellJob> &jobs, int sig) {
    for (Running &r : running)
        kill(-r.pid, sig);
    const auto deadline = Clock::now() + kGrace;
    bool left = true;
    while (left && Clock::now() < deadline) {
        left = false;
        for (Running &r : running)
            if (!r.exited && !reap(r, jobs[r.job], false))
                left = true;
        if (left)
            usleep(10000);
    }
    for (Running &r : running) {
        if (!r.exited) {
            kill(-r.pid, SIGKILL);
            reap(r, jobs[r.job], true);
        }
        // Whatever the shell left behind in the group goes too.
        kill(-r.pid, SIGKILL);
        if (r.out >= 0)
            close(r.out);
    }
    running.clear();
}

} // namespace

int run_command_set(std::vector<ShellJob> &jobs, const CommandSetOptions &options) {
    const size_t bound = options.jobs > 0 ? options.jobs : 1;
    std::vector<std::string> env = command_environment(options.environment);
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    HeldInterrupts held;
    std::vector<Running> running;
    size_t next = 0;
    char buf[4096];
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && running.size() < bound) {
            Running r;
            r.job = next;
            jobs[next].result = ChildResult{};
            if (start(jobs[next], envp, held.old_mask(), r)) {
                jobs[next].result.started = true;
                running.push_back(r);
            }
            next++;
        }
        if (running.empty())
            continue;

        // Wake for output, for the next notice due, and, while a command
        // has closed its output but not ended, every 10 ms to reap it.
        std::vector<pollfd> fds;
        int timeout_ms = -1;
        const auto now = Clock::now();
        for (const Running &r : running) {
            if (r.out >= 0)
                fds.push_back({r.out, POLLIN, 0});
            else
                timeout_ms = 10;
            if (!r.noticed) {
                auto due = std::chrono::duration_cast<std::chrono::milliseconds>(
                               r.started + options.notice_after - now)
                               .count();
                int due_ms = static_cast<int>(std::max<long long>(0, due) + 1);
                timeout_ms = timeout_ms < 0 ? due_ms : std::min(timeout_ms, due_ms);
            }
        }
        if (held.wait(fds, timeout_ms) < 0 && errno != EINTR)
            continue;
        if (int sig = held.caught()) {
            end_all(running, jobs, sig);
            return sig;
        }

        for (Running &r : running) {
            for (const pollfd &p : fds) {
                if (p.fd != r.out || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = read(r.out, buf, sizeof buf);
                if (n > 0) {
                    if (jobs[r.job].output)
                        jobs[r.job].output(std::string_view(buf, static_cast<size_t>(n)));
                } else if (n == 0 || errno != EINTR) {
                    close(r.out);
                    r.out = -1;
                }
            }
            if (r.out < 0 && !r.exited)
                reap(r, jobs[r.job], false);
            if (!r.noticed && Clock::now() - r.started >= options.notice_after) {
                r.noticed = true;
                const std::string text =
                    still_running_notice(jobs[r.job].what, r.started_wall, jobs[r.job].command);
                fputs(text.c_str(), stderr);
                fflush(stderr);
            }
        }
        std::erase_if(running, [](const Running &r) { return r.out < 0 && r.exited; });
    }
    return 0;
}

void die_of_signal(int sig) {
    fflush(stdout);
    fflush(stderr);
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    // A signal that does not end the process by default still must.
    _exit(128 + sig);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// Child processes: shell commands, the flash tool's query pipe and its burn.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Echoes "command \n" on standard output, runs it through the shell and
// returns its exit status (0-255); 255 when no shell could be started and
// 128 + signal number when the command was killed by a signal.
int do_command(const std::string &command);

// A read pipe from a shell command; closing waits for the command. Its
// status is not wanted: the query's caller judges the command by its output.
struct PipeCloser {
    void operator()(FILE *f) const { static_cast<void>(pclose(f)); }
};
using Pipe = std::unique_ptr<FILE, PipeCloser>;

// Starts command through the shell with its standard output to be read.
// Returns an empty Pipe when the shell cannot be started.
Pipe open_read_pipe(const std::string &command);

// How a child started from an argument list ended.
struct ChildResult {
    bool started = false; // false: no child could be created
    int exit_code = -1;   // exit status when it exited normally
    int signal = 0;       // signal number when it was killed
    int interrupt = 0;    // SIGINT, SIGTERM or SIGHUP that reached us meanwhile, or 0
};

// Names a child still running after its notice time, for standard error:
// "runpak: still waiting for WHAT (running since STAMP): COMMAND" and a
// line feed; STAMP in ctime layout.
std::string still_running_notice(const std::string &what, time_t since, const std::string &command);

// When to name a child still running, once, on standard error; it is never cut.
struct StillRunning {
    std::chrono::milliseconds after{0}; // 0: never
    std::string what;                   // see still_running_notice()
};

// Runs program with argv (argv[0] included) without a shell. The child's
// standard output and error are shown on ours as they come and, when
// capture is open, both are copied into it; a stream of ours that can no
// longer be written (a closed pipe) is given up while the child's output
// is still read to its end and captured. Waits for the child.
// The child starts with SIGPIPE ignored, so that it keeps running should
// we be gone and its output have no reader.
// A program that cannot be executed ends the child with status 1.
// The child runs in a process group of its own, so the terminal's interrupt
// does not reach it; until it ends, SIGINT, SIGTERM and SIGHUP do not end
// this process either but are only noted in the result (a flash write must
// not be cut short). Signals this process ignores stay ignored.
ChildResult run_and_tee(const std::string &program, const std::vector<std::string> &argv,
                        FILE *capture, const StillRunning &notice = {});

// Holds off SIGINT, SIGTERM and SIGHUP for its lifetime: they are noted
// instead of ending the process (a poll() under way returns early), and
// the previous handling comes back at the end. A signal that was ignored
// stays ignored. One at a time.
class InterruptShield {
  public:
    InterruptShield();
    ~InterruptShield();
    InterruptShield(const InterruptShield &) = delete;
    InterruptShield &operator=(const InterruptShield &) = delete;
    // The last signal noted since the shield went up, or 0.
    int noted() const;

  private:
    static constexpr size_t kCount = 3;
    static constexpr int kSignals[kCount] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[kCount];
};

// A child started by start_tee_child(): its process id and the read ends of
// its standard output and error (close-on-exec, blocking); -1 once closed.
struct TeeChild {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

// Starts program with argv (argv[0] included) without a shell, as
// run_and_tee() does (own process group, empty input on a terminal, SIGPIPE
// ignored, status 1 when it cannot be executed), its output on two pipes
// for the caller to read. False when no child could be made.
bool start_tee_child(const std::string &program, const std::vector<std::string> &argv,
                     TeeChild &child);

// Whether the child has ended (waiting for it when block), with how it
// ended in result (started false when it could not be waited for).
bool reap_tee_child(TeeChild &child, ChildResult &result, bool block);

// Sets up the process-wide signal handling a run relies on: SIGCHLD back to
// its default (an inherited "ignore" would make every child's status
// unobtainable), and SIGPIPE caught by a handler that does nothing, so that
// a write to a closed pipe fails with EPIPE instead of ending the run. Being
// a handler, not "ignore", it is not passed on to the programs we start.
// The modes that only print put SIGPIPE back to its default afterwards
// (end_quietly_when_output_closes() in cli/console.h).
void prepare_process_signals();

// How a helper started from an argument list ended, with what it wrote.
struct CapturedChild {
    bool started = false; // false: no child could be created
    int exit_code = -1;   // exit status when it exited normally
    int signal = 0;       // signal number when it was killed
    std::string out;      // its standard output
    std::string err;      // its standard error
};

// Runs program with argv (argv[0] included) without a shell, with input on
// its standard input, and collects its standard output and error (each kept
// up to 1 MiB; the rest is read and dropped). Waits for the child. A program
// that cannot be executed ends the child with status 127. For short helper
// programs: the child stays in our process group and gets no special
// signal handling.
CapturedChild run_captured(const std::string &program, const std::vector<std::string> &argv,
                           std::string_view input);

// As run_captured() with no input, but the child runs as start_tee_child()
// starts a burn: in a process group of its own, so that the terminal's
// interrupt does not reach it, and with SIGPIPE ignored, so that it goes on
// should we be gone. For a tool that must not be cut short (a firmware
// reset); the caller notes the interrupts meanwhile (InterruptShield).
CapturedChild run_captured_shielded(const std::string &program,
                                    const std::vector<std::string> &argv);

// Reads one line (line feed included, if present) of any length.
// Returns false at end of input with nothing read.
bool read_line(FILE *in, std::string &line);

// Echoes shown + " \n" on standard output as do_command does, then runs
// program with argv (argv[0] included) without a shell, its standard output
// on out_fd (which it writes through; nothing reopens a file by name), and
// waits for it. Returns its exit status, 127 when it cannot be executed,
// 128 + signal number when killed, 255 when no child could be created.
int run_to_descriptor(const std::string &shown, const std::string &program,
                      const std::vector<std::string> &argv, int out_fd);

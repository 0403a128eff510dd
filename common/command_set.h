// SPDX-License-Identifier: GPL-2.0-or-later
// Shell commands run side by side, a bounded number at a time, each one's
// output handed over as it comes.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/subprocess.h"

// One command of a set and, once the set has run, how it ended.
struct ShellJob {
    std::string command; // run as /bin/sh -c command
    std::string what;    // names it in the still-running notice, e.g. "the query of 04:00.0"
    // Receives the command's standard output in pieces, in order.
    std::function<void(std::string_view)> output;
    ChildResult result; // started, exit_code or signal; filled by run_command_set
};

struct CommandSetOptions {
    size_t jobs = 16; // how many commands run at once (at least 1)
    // After this long a command still running is named once on standard
    // error; it is not cut.
    std::chrono::milliseconds notice_after{std::chrono::seconds(60)};
    // "NAME=VALUE" entries set in the commands' environment.
    std::vector<std::string> environment;
};

// Runs every job, at most options.jobs at once, and returns when all have
// ended; each job's result tells how. Each command runs with an empty
// standard input (reading it gives end of input), standard error shared
// with ours, in a process group of its own, and is killed should this
// process die first.
// SIGINT, SIGTERM or SIGHUP (unless ignored) meanwhile ends every command
// still running (the same signal, then SIGKILL after a grace period),
// starts no more, and is returned; 0 otherwise. The caller then ends the
// process with die_of_signal().
int run_command_set(std::vector<ShellJob> &jobs, const CommandSetOptions &options);

// Ends this process by sig with its default action, as if it had never been
// caught.
[[noreturn]] void die_of_signal(int sig);

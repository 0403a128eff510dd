// SPDX-License-Identifier: GPL-2.0-or-later
// Runs a command and writes its peak resident size in KiB to a file. The size
// is the command's own (VmHWM, read at the moment it exits), so the children
// it starts do not count.
//
//   peak_rss OUTFILE COMMAND [ARG...]
//
// Ends with the command's exit status, or 128 + the signal that ended it.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// VmHWM of a process that is still alive, or -1.
long peak_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool is_event(int status, int event) {
    return (status >> 8) == (SIGTRAP | (event << 8));
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUTFILE COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        // Stop until the parent has set the trace options.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        execvp(argv[2], argv + 2);
        fprintf(stderr, "%s: %s\n", argv[2], strerror(errno));
        _exit(127);
    }

    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        fprintf(stderr, "peak_rss: cannot trace %s\n", argv[2]);
        return 2;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void *>(PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);

    long peak = -1;
    while (waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status) || WIFSIGNALED(status))
            break;
        if (!WIFSTOPPED(status))
            continue;
        long deliver = 0;
        if (is_event(status, PTRACE_EVENT_EXIT))
            peak = peak_kib(pid); // the memory is still mapped at this stop
        else if (!is_event(status, PTRACE_EVENT_EXEC))
            deliver = WSTOPSIG(status);
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(deliver));
    }

    std::ofstream out(argv[1]);
    out << peak << "\n";
    if (!out.flush() || peak < 0) {
        fprintf(stderr, "peak_rss: no peak size for %s\n", argv[2]);
        return 2;
    }
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

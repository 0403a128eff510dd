// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/program_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/console.h"
#include "cli/event_log.h"

// Reports set-up failures, renders the command line for the log and settles a run's exit status.
// Both functions that print flush standard output before they write to standard error, so results
// already printed come out ahead of the message when the two share a terminal.
int setup_error(const char *program, const std::string &text) {
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", program, text.c_str());
    log_event(LOG_ERROR, std::string(program) + ": " + text + "\n");
    return 1;
}

std::string command_line_text(const char *program, int argc, char **argv) {
    std::string text = program;
    for (int i = 1; i < argc; ++i)
        text += std::string(" ") + argv[i];
    return printable(text);
}

int end_run(const char *program, int status, int interrupt, const char *unit) {
    const bool written = fflush(stdout) == 0 && !ferror(stdout);
    // Saved at once, because the fprintf calls below may overwrite errno.
    const int write_error = errno;
    if (interrupt)
        fprintf(stderr,
                "%s: interrupted by signal %d: the %s at hand was finished and checked, and no "
                "further %s looked at\n",
                program, interrupt, unit, unit);
    if (!written) {
        fprintf(stderr, "%s: could not write to standard output: %s\n", program,
                strerror(write_error));
        // A failure status is kept as it is: 0 becomes 1, but 3 stays 3.
        return status == 0 ? 1 : status;
    }
    return status;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/exit_cause.h"

#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "cli/held_output.h"

namespace {

std::string g_cause;        // noted by the code that chose the status
std::string g_logged_error; // the first [ERROR] line's text

// The first line of text that holds anything, without its line feed.
std::string first_line(std::string_view text) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos)
            return std::string(line);
        if (nl == std::string_view::npos)
            break;
        text.remove_prefix(nl + 1);
    }
    return {};
}

} // namespace

void note_exit_cause(const std::string &cause) {
    // Held with the rest of an adapter's output, so that the cause told is
    // the first in address order, whichever burn ended first.
    if (HeldOutput *held = held_output()) {
        held->add(HeldOutput::Kind::cause, cause);
        return;
    }
    if (g_cause.empty())
        g_cause = first_line(cause);
}

void set_exit_cause(const std::string &cause) {
    g_cause = first_line(cause);
}

void note_logged_error(std::string_view text) {
    if (g_logged_error.empty())
        g_logged_error = first_line(text);
}

std::string exit_cause_line(int status) {
    if (status == 0)
        return {};
    std::string cause = !g_cause.empty()          ? g_cause
                        : !g_logged_error.empty() ? g_logged_error
                                                  : std::string("see mstflint.log");
    // Tool and report texts are outside input: one printable line.
    return format("runpak: exit status %d: ", status) + printable(cause) + "\n";
}

void tell_exit_cause(int status) {
    std::string line = exit_cause_line(status);
    if (line.empty())
        return;
    fflush(stdout);
    fputs(line.c_str(), stderr);
    fflush(stderr);
}

void exit_with_cause(int status, const std::string &cause) {
    // The failure that ends the process is the cause, whatever came before.
    set_exit_cause(cause);
    tell_exit_cause(status);
    fflush(stdout);
    exit(status);
}

void reset_exit_cause() {
    g_cause.clear();
    g_logged_error.clear();
}

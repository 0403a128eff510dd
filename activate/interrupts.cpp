// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/interrupts.h"

#include <csignal>
#include <initializer_list>

namespace {

// One handler stores the number of the signal for callers to poll; a later signal replaces an
// earlier one.
volatile sig_atomic_t g_noted = 0;

void note(int signal) {
    g_noted = signal;
}

} // namespace

void note_interrupts() {
    struct sigaction action = {};
    action.sa_handler = note;
    // Restartable system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

int interrupt_noted() {
    return g_noted;
}

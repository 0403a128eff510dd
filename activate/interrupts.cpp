// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/interrupts.h"

#include <optional>

#include "common/subprocess.h"

namespace {

// Up from note_interrupts() to the end of the process.
std::optional<InterruptShield> g_shield;

} // namespace

void note_interrupts() {
    g_shield.emplace();
}

int interrupt_noted() {
    return g_shield ? g_shield->noted() : 0;
}

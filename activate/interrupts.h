// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT, SIGTERM and SIGHUP during a run: a card half way through an
// activation (reset, links down) must be finished and checked, so they are
// noted instead of ending the process, and no further card is looked at.
// The tools run meanwhile are out of their reach (run_captured_shielded).
#pragma once

// Notes the three signals from now on, as runpak notes them during its
// burns (InterruptShield: a signal ignored stays ignored, and the tools
// started get their default dispositions).
void note_interrupts();

// The signal that arrived since, or 0.
int interrupt_noted();

// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT, SIGTERM and SIGHUP during a run: a card half way through an
// activation (reset, links down) must be finished and checked, so they are
// noted instead of ending the process, and no further card is looked at.
#pragma once

// Notes the three signals from now on (handlers, not "ignore": the tools
// started get their default dispositions).
void note_interrupts();

// The signal that arrived since, or 0.
int interrupt_noted();

// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet's command line: plan, summary, outcome and page.
#pragma once

// Runs the command the arguments name; the result is the exit status.
int fleet_main(int argc, char **argv);

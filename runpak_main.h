// SPDX-License-Identifier: GPL-2.0-or-later
// The whole program as main runs it: the command line, then one run mode.
#pragma once

// Parses the command line, prints the banner, applies the exclusion rules
// and runs the one mode the options choose. Returns the exit status: the
// command line's own (usage, -h, --help, --version, rejected combinations)
// or the run mode's result.
// Every run starts from reset_run_state(); standard descriptors that are
// closed are opened on /dev/null first. A run whose standard output could
// not be written ends with 1 instead of 0, and one that burnt (or tried to)
// without being able to record it in the event log with 2 instead of 0.
int runpak_main(int argc, char **argv);

// Puts every piece of process-wide run state back to how a run starts:
// options and outcome bits, the report path, the adapter table and its
// counters, the option parser, the held-off interrupt, the run lock and the
// event log (closed). runpak_main calls it first; so do tests between runs.
void reset_run_state();

// The whole program as main runs it: the command line, then one run mode.
#pragma once

// Parses the command line, prints the banner, applies the exclusion rules
// and runs the one mode the options choose. Returns the exit status: the
// command line's own (usage, -h, --help, --version, rejected combinations)
// or the run mode's result.
int runpak_main(int argc, char **argv);

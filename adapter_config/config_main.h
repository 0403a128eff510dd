// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-config: shows and sets the non-volatile configuration the
// vendor's adapters boot with, as desired state beside their firmware.
#pragma once

// The whole program; returns its exit status: 0 nothing to change, 1
// set-up error, 2 an adapter failed, 3 a change waits for a reset (or the
// run was interrupted), EXIT_USAGE a command line that cannot be used.
int runpak_config_main(int argc, char **argv);

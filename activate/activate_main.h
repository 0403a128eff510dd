// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-activate: makes the firmware burnt into the vendor's adapters run
// without a reboot where the kernel allows it.
#pragma once

// The whole program; returns its exit status: 0 nothing pending afterwards,
// 1 set-up error, 2 an activation failed, 3 firmware stays pending until a
// reboot and nothing failed, EXIT_USAGE a command line that cannot be used.
int runpak_activate_main(int argc, char **argv);

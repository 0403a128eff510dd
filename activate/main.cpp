// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-activate: runs the firmware burnt into the server's adapters.
#include "activate/activate_main.h"

int main(int argc, char **argv) {
    return runpak_activate_main(argc, argv);
}

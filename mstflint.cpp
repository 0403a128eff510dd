// SPDX-License-Identifier: GPL-2.0-or-later
// runpak: keeps the firmware of the server's network adapters up to date.
#include "runpak_main.h"

int main(int argc, char **argv) {
    return runpak_main(argc, argv);
}

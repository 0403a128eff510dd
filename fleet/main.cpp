// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet: the fleet summary, plan, outcome and page on the controller.
#include "fleet/fleet_main.h"

int main(int argc, char **argv) {
    return fleet_main(argc, argv);
}

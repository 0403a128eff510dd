// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-config: the adapters' non-volatile configuration.
#include "adapter_config/config_main.h"

int main(int argc, char **argv) {
    return runpak_config_main(argc, argv);
}

// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-catalog: the catalog checker and report matcher.
#include "catalog_check/catalog_tool.h"

int main(int argc, char **argv) {
    return runpak_catalog_main(argc, argv);
}

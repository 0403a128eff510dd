// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-catalog: checks a firmware catalog the way runpak reads it, and
// matches discovery reports against it.
#pragma once

// The whole program; returns its exit status.
int runpak_catalog_main(int argc, char **argv);

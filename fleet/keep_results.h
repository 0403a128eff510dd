// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet keep: the rollout's per-server results written on the
// controller in one call, for a whole batch at once.
#pragma once

#include <string>

// Reads {"servers": [{"host": H, "outcome": {...}, "activation": TEXT|null}]}
// from standard input and writes DIR/outcome/H.json and, when activation is
// a text, DIR/activation/H.json, each atomically. Every entry is checked
// before anything is written. 0 when all were written; 2 (with a message)
// when the input cannot be used or a file cannot be written.
int run_keep(const std::string &dir);

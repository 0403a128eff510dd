// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet keep: the rollout's per-server results written on the
// controller in one call, for a whole batch at once.
#pragma once

#include <string>

// Reads {"servers": [{"host": H, "outcome": {...}, "activation": TEXT|null,
// "config": TEXT|null, "config_after": TEXT|null}]} from standard input and
// writes DIR/outcome/H.json and, for each text, DIR/activation/H.json,
// DIR/config/H.json (runpak-config apply's document), DIR/config/H.after.json
// and DIR/H.config.json (the reading after the activation), each
// atomically and ended by a line feed. Every entry is checked
// before anything is written. 0 when all were written; 2 (with a message)
// when the input cannot be used or a file cannot be written.
int run_keep(const std::string &dir);

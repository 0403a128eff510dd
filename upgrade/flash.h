// SPDX-License-Identifier: GPL-2.0-or-later
// Flashing one adapter through the flash tool.
#pragma once

#include <string>

// How long a burn is said to take, in seconds (the report's "duration").
inline constexpr int BURN_DURATION_SECONDS = 210;

// Burns the image chosen for record uNicIdx when it is selected and records
// the outcome bits. Returns 0 when nothing was burnt or the burn succeeded,
// otherwise the status of the refusal search (0 when the refusal was found);
// 1 when the chosen entry names no image file or the image fails its check
// against nic_fw/SHA256SUMS (both counted as a failed flash, nothing burnt).
int do_update_firmware(unsigned uNicIdx);

// The signal (SIGINT, SIGTERM or SIGHUP) that arrived while a burn of this
// run was under way, or 0. The burn was let finish and its outcome recorded
// as usual; the caller ends the run after that adapter.
int burn_interrupt();

// Forgets that signal, for a new run.
void reset_burn_interrupt();

// The twelve characters of a colon-form MAC without its separators; a shorter
// text gives the characters it has at those places.
std::string format_mac(const std::string &pStrTok);

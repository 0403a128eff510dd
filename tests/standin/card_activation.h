// SPDX-License-Identifier: GPL-2.0-or-later
// What the stand-ins for devlink and mstfwreset share: the simulated
// server's state (nic_fw/server.conf in the working directory, where
// runpak-activate runs them), their call records, and what activating a
// card's stored firmware does to it.
#pragma once

#include <string>
#include <vector>

#include "server_description.h"

namespace sim {

// nic_fw/server.conf of the working directory, parsed; exits with status
// 99 after a message when it cannot be read.
ServerDescription card_state(std::string *text);

// Appends the argument list to nic_fw/NAME.calls (one line, percent-encoded).
void record_tool_call(const std::string &name, const std::vector<std::string> &args);

// The physical functions of the card (domain, bus and device) of f, in order.
std::vector<const PciFunction *> card_functions(const ServerDescription &d, const PciFunction &f);

// The card of f now runs its stored firmware (running= set to fw on each of
// its functions), unless stays_old is set, and its functions' health
// reporters report what health_after= says; after a reset (not a live
// patch) their next-boot configuration (cfg_) is their current one too,
// unless config_stays is set.
// Returns false when the state could not be written.
bool activate_card(const ServerDescription &d, const std::string &text, const PciFunction &f,
                   bool reset);

// A reset drops the links of the card's interfaces that are up (operstate
// "down" in sysfs, which umockdev's testbed holds) and brings them back
// after link_back_ms in a detached process, or never.
void bounce_links(const ServerDescription &d, const PciFunction &f);

} // namespace sim

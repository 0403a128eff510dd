// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-config and runpak-activate ask mstconfig (Debian's mstflint
// package), and what they make of the answers. Both run out of the terminal's interrupt
// (run_captured_shielded): a configuration write must not be cut short.
// Their output is kept up to 1 MiB each, as run_captured keeps it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "adapter_config/config_values.h"

// An adapter's configuration: the keys it offers, or why it is not known.
struct ConfigQuery {
    bool ok = false;
    std::string error; // the tool's cause when not ok
    std::map<std::string, ConfigValues> keys;
};

// Reads the output of `mstconfig -e -d ADDR q`: the lines under
// "Configurations:" with a default, a current and a next-boot column (a
// leading "*" marks a next value other than the default). Not ok when the
// output shows no such table.
ConfigQuery parse_config_query(const std::string &out);

// `mstconfig -e -d ADDRESS q`: not ok with the tool's cause when it fails.
ConfigQuery query_config(const std::string &mstconfig, const std::string &qualified);

// `mstconfig -y -d ADDRESS set KEY=VALUE...`: "" when it succeeded, else its cause.
std::string set_config(const std::string &mstconfig, const std::string &qualified,
                       const std::vector<std::pair<std::string, std::string>> &values);

// The command line shown in the log and by --dry-run.
std::string set_config_command(const std::string &qualified,
                               const std::vector<std::pair<std::string, std::string>> &values);

// A key whose value changes, in the values the tool shows: what a set
// changes (next boot, before and after), or what a firmware reset will
// (current to next boot).
struct KeyChange {
    std::string key, from, to;
};

// "NUM_OF_VFS 0 -> 8, SRIOV_EN False(0) -> True(1)", printable.
std::string changes_text(const std::vector<KeyChange> &changes);

// The keys of the query whose current value is not their next-boot one by
// meaning (shown_number), in the keys' order: the configuration that waits
// for a firmware reset (or a reboot) to take effect. Empty when none does
// or the query is not ok.
std::vector<KeyChange> waiting_for_reset(const ConfigQuery &query);

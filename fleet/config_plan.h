// SPDX-License-Identifier: GPL-2.0-or-later
// A server's adapter configuration against what the baseline (or a file of
// configuration in its form) wants: which keys drift, why that cannot be
// told, and the desired-state file that `runpak-config apply` on the
// server reads to set exactly the wanted state.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "fleet/baseline.h"
#include "fleet/config_reading.h"
#include "fleet/fleet_report.h"
#include "fleet/reports_dir.h"

// An adapter of a server, as its report or the fleet's summary names it.
struct AdapterName {
    std::string address, psid;
    std::string device; // PCI device ID, four hex digits
};

// The report's devices by address, PSID and device ID.
std::vector<AdapterName> adapter_names(const std::vector<FleetDevice> &devices);

// The summary's adapters by server (its rows with an address, their
// identities' device IDs).
std::map<std::string, std::vector<AdapterName>> adapters_by_server(const FleetSummary &summary);

// A wanted key whose current or next-boot value is another.
struct ConfigDrift {
    std::string address, psid, key;
    std::string wanted;             // the number it stands for: "8", "1"
    std::string current, next_boot; // as runpak-config showed them
    // Next boot is already right, current not: a reset makes it current.
    bool waits_for_reset() const;
    // Current is not the wanted value: the adapter is not compliant now.
    bool runs_off() const;
};

struct WantedAdapter {
    std::string address, psid;
    WantedConfig config;
};

struct ServerConfig {
    std::vector<WantedAdapter> wanted; // the adapters with wanted keys
    std::vector<ConfigDrift> drift;    // in the adapters' order, then the keys'
    // Why the drift is not known, "" when it is: the server has no reading,
    // its show failed, an adapter is not in it or does not offer a key.
    std::string reason;
    // Something to set, or waiting for a reset, and nothing unknown.
    bool to_configure() const { return reason.empty() && !drift.empty(); }
};

// The adapters judged against want (a baseline, or one of configuration
// only) for a server in groups, from the reading at reading_path (read
// only when something is wanted).
ServerConfig judge_server_config(const Baseline &want, const std::set<std::string> &groups,
                                 const std::vector<AdapterName> &adapters,
                                 const std::string &reading_path);

// runpak-config apply's file for the server: one entry per PSID of
// config.wanted, sorted by PSID, with its resolved config: and raw:.
std::string desired_state_text(const ServerConfig &config);

// "NUM_OF_VFS 0 -> 8": next boot against the wanted value; current against
// it, ", waits for a reset", when next boot is right already.
std::string drift_change(const ConfigDrift &d);

// "Configuration of 0000:04:00.0 (PSID): " and drift_change().
std::string drift_line(const ConfigDrift &d);

// path holds desired_state_text(config) when any key is wanted and the
// drift is known (written through the atomic writer, 0644, and left as it
// is when it holds that already), and is removed otherwise. *changed when the file changed.
// False with *error when it cannot be written or removed.
bool write_desired_state(const std::string &path, const ServerConfig &config, bool *changed,
                         std::string *error);

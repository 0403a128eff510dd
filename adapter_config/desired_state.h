// SPDX-License-Identifier: GPL-2.0-or-later
// The desired configuration of the server's adapters, in YAML, the shape
// the fleet's baseline carries beside its pins:
//
//   adapters:
//     - psid: MT_1090120019
//       config: {SRIOV_EN: true, NUM_OF_VFS: 8, LINK_TYPE_P1: ETH}
//     - device: "1017"          # a PCI device ID with a PSID pattern (fnmatch)
//       psid: "MT_00000*"
//       config: {LINK_TYPE_P1: IB, LINK_TYPE_P2: IB}
//       raw: {SOME_OTHER_KEY: 1}   # keys outside the managed set
//
// A baseline entry's other keys (target, sha256, floor, ceiling, groups)
// are accepted and left to runpak-fleet.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "adapter_config/config_values.h"

// As large as a fleet's baseline may be: the same file may be given.
inline constexpr off_t DESIRED_STATE_SIZE_LIMIT = off_t{16} << 20;

struct DesiredEntry {
    std::string psid;   // the PSID, or its pattern when device is set
    std::string device; // PCI device ID, four upper-case hex digits; "" for a PSID entry
    // In the file's order; config values as the numbers they stand for,
    // raw values as written (their names are learnt from the query).
    std::vector<std::pair<std::string, std::string>> config, raw;
};

struct DesiredState {
    std::vector<DesiredEntry> entries;
};

// Reads and checks the file (load_yaml_document's bounds; each key once;
// config: keys of MANAGED_KEYS only, with values they take; raw: single
// values). nullopt with *error (the entry and the fault) otherwise.
std::optional<DesiredState> load_desired_state(const std::string &path, std::string *error);

// The entry for an adapter: its PSID's own entry before the device entries,
// which are tried in order, as the fleet's baseline finds a pin. device:
// four upper-case hex digits. Null when the file does not name it.
const DesiredEntry *desired_entry(const DesiredState &state, const std::string &psid,
                                  const std::string &device);

// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet's baseline: the approved firmware per adapter model, kept by the
// operator in YAML beside the inventory.
//
//   adapters:
//     - psid: MT_1090120019          # one PSID ...
//       target: 2.9.1000
//       sha256: 3f0c...              # the target image's SHA-256
//       floor: 2.8.1000              # below it: out of baseline (optional)
//       ceiling: 2.9.1000            # never planned above it (optional)
//       config: {SRIOV_EN: true, NUM_OF_VFS: 8}   # the adapter's wanted
//       raw: {SOME_OTHER_KEY: 1}     # configuration, as runpak-config's file
//       groups:                      # per Ansible group, the first that
//         canary: {target: 2.10.2000, sha256: 91ab...}   # the server is in
//         sriov: {config: {NUM_OF_VFS: 16}}   # merged key by key over the entry's
//     - device: "1013"               # ... or a PCI device ID with a
//       psid: "MT_21*"               # PSID pattern (fnmatch)
//       target: 12.28.2006
//       sha256: 77d2...
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "adapter_config/config_values.h"

struct BaselinePin {
    std::string target, sha256;
    std::optional<std::string> floor, ceiling;
};

// What the baseline wants of an adapter: its firmware (none in a file of
// configuration only, when the entry pins none) and its configuration.
struct BaselineWant {
    std::optional<BaselinePin> pin;
    WantedConfig config;
};

struct BaselineEntry {
    std::string psid;   // the PSID, or its pattern when device is set
    std::string device; // PCI device ID, four upper-case hex digits; "" for a PSID entry
    BaselineWant want;
    // In the file's order, each already laid over the entry's.
    std::vector<std::pair<std::string, BaselineWant>> groups;
};

struct Baseline {
    std::vector<BaselineEntry> entries;
    // Where in entries each PSID's own entry is, and each device ID's
    // entries in the file's order: an adapter's pin is found without a pass
    // over the whole list.
    std::unordered_map<std::string, size_t> by_psid;
    std::unordered_map<std::string, std::vector<size_t>> by_device;
};

// The largest baseline file read: a pin per PSID of a large fleet's
// adapters takes well under a megabyte; the YAML parser's nodes take some
// 35 times a file's size in memory (520 MB at 15 MiB).
inline constexpr off_t BASELINE_SIZE_LIMIT = off_t{16} << 20;

// Reads and checks the file: one YAML document of at most
// BASELINE_SIZE_LIMIT bytes, known keys only and each once in its mapping,
// versions as "1.2.3" in numbers that runpak compares whole, 64 hex digits
// for each SHA-256, floor <= target <= ceiling, one entry per PSID.
// nullopt with *error (the entry or line and the fault; values quoted by
// clipped()) otherwise. config: and raw: as runpak-config's desired state
// takes them (read_wanted_config). Takes time in proportion to the file's
// size. With Pins::Optional (runpak-fleet plans --config FILE) an entry
// may leave target and sha256 out.
enum class Pins { Required, Optional };
std::optional<Baseline> load_baseline(const std::string &path, std::string *error,
                                      Pins pins = Pins::Required);

// What the baseline wants of an adapter of a server in groups: a PSID's own
// entry before the device entries (device: four hex digits), which are
// tried in order; within it the first group override whose group the
// server is in. Null when the baseline does not know the adapter.
const BaselineWant *baseline_want(const Baseline &baseline, const std::string &psid,
                                  const std::string &device, const std::set<std::string> &groups);

// The PCI device ID of an identity "15B3-1013-15B3-0003" ("1013"); "" when
// it has none.
std::string identity_device(const std::string &identity);

// baseline_want's pin; identity: "15B3-1013-15B3-0003".
std::optional<BaselinePin> baseline_pin(const Baseline &baseline, const std::string &psid,
                                        const std::string &identity,
                                        const std::set<std::string> &groups);

// How an installed version stands against its pin.
inline constexpr const char *COMPLIANT = "compliant";
inline constexpr const char *BELOW_FLOOR = "below floor";
inline constexpr const char *OFF_TARGET = "off target";
inline constexpr const char *ABOVE_CEILING = "above ceiling";
inline constexpr const char *UNKNOWN_PSID = "unknown PSID";

// One of the texts above; UNKNOWN_PSID without a pin.
const char *compliance_of(const std::string &installed, const std::optional<BaselinePin> &pin);

// Ansible's groups of each server, from `ansible-inventory --list` (JSON):
// a group's hosts and, through its children, theirs. nullopt with *error.
std::optional<std::map<std::string, std::set<std::string>>>
load_inventory_groups(const std::string &path, std::string *error);

// The server's groups of load_inventory_groups' map; none when it has none.
const std::set<std::string> &groups_of(const std::map<std::string, std::set<std::string>> &groups,
                                       const std::string &server);

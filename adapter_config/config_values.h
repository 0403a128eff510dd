// SPDX-License-Identifier: GPL-2.0-or-later
// What the values of an adapter's configuration mean, for runpak-config on
// the server and runpak-fleet on the controller alike: the managed keys,
// the numbers that mstconfig's shown values and an operator's wanted values
// stand for, and the config:/raw: maps of a desired-state entry.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

// The keys config: may set; any other only under raw:.
inline constexpr const char *MANAGED_KEYS[] = {"SRIOV_EN", "NUM_OF_VFS", "LINK_TYPE_P1",
                                               "LINK_TYPE_P2"};

// True when key is one of MANAGED_KEYS.
bool managed_key(const std::string &key);

// One key of an adapter's configuration as the tool shows it ("True(1)", "8").
struct ConfigValues {
    std::string deflt, current, next;
};

// The number a shown value stands for: "True(1)" and "1" give "1"; the
// text itself when it holds none.
std::string shown_number(const std::string &shown);

// The number a value of the desired state stands for, as shown (the key's
// values of the query name theirs: "ETH(2)"): true/false, yes/no, a number,
// a name the key knows (case ignored: eth, IB). A managed key takes only
// its own: SRIOV_EN 0 or 1, a link type 1 (IB), 2 (ETH) or 3 (VPI),
// NUM_OF_VFS a whole number of up to nine digits. nullopt when none.
std::optional<std::string> wanted_number(const std::string &key, const std::string &text,
                                         const ConfigValues *shown);

// An entry's wanted keys, each in the file's order: config values as the
// numbers they stand for, raw values as written.
struct WantedConfig {
    std::vector<std::pair<std::string, std::string>> config, raw;
};

// The config: and raw: maps of node (a mapping; either may be missing),
// each key once, config: keys managed ones only with values they take, no
// key under both. where names the entry in messages. Throws YamlFault
// ("WHERE: config: \"KEY\" is not a managed key ...", "WHERE: config:
// KEY: \"VALUE\" is not a value of the key", values quoted by clipped()).
WantedConfig read_wanted_config(const YAML::Node &node, const std::string &where);

// over's keys laid over base's, key by key (a key moves between config:
// and raw: when over names it in the other): base's order, over's new keys
// after it.
WantedConfig merged_config(const WantedConfig &base, const WantedConfig &over);

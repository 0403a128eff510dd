// SPDX-License-Identifier: GPL-2.0-or-later
// A server's configuration reading on the controller: HOST.config.json,
// runpak-config show --json as the discovery kept it.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The most a reading may hold: a few hundred bytes per adapter.
inline constexpr off_t CONFIG_READING_LIMIT = off_t{1} << 20;

// One key of an adapter: not offered, or its three values as mstconfig
// shows them ("True(1)", "8").
struct ConfigKeyReading {
    std::string key;
    bool offered = false;
    std::string deflt, current, next_boot; // "" when not offered
    bool operator==(const ConfigKeyReading &) const = default;
};

// One adapter of a reading, its keys by name. error is runpak-config's
// reason when the adapter could not be read ("" otherwise).
struct AdapterConfigReading {
    std::string address, psid, device, error;
    std::vector<ConfigKeyReading> keys; // sorted by key
    bool operator==(const AdapterConfigReading &) const = default;
};

// The adapters of the reading in text, each address in runpak's form
// (0000:04:00.0). nullopt with *why ("is not JSON", "has an adapter without
// address and psid texts") when text is not runpak-config's document.
std::optional<std::vector<AdapterConfigReading>> parse_config_reading(const std::string &text,
                                                                      std::string *why);

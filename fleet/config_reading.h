// SPDX-License-Identifier: GPL-2.0-or-later
// A server's configuration reading on the controller, REPORTS_DIR/HOST.config.json
// beside HOST.xml: the standard output of `runpak-config show --json` on the
// server, kept by discovery as it was printed. Outside input, read with a
// bound and checked for its shape, by plans, compliance, the page and
// record alike.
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
    std::string address, psid, device, error; // address in runpak's form (04:00.0)
    std::vector<ConfigKeyReading> keys;       // sorted by key
    bool operator==(const AdapterConfigReading &) const = default;
};

struct ConfigReading {
    std::vector<AdapterConfigReading> adapters;
    int status = 0; // runpak-config show's: 0 when every adapter was read
};

// The reading in text. nullopt with *why ("is not JSON", "has an adapter
// without address and psid texts") when text is not runpak-config's
// document.
std::optional<ConfigReading> parse_config_reading(const std::string &text, std::string *why);

// The key of the adapter's reading; nullptr when the reading has none.
const ConfigKeyReading *reading_key(const AdapterConfigReading &adapter, const std::string &key);

// REPORTS_DIR/HOST.config.json for the report REPORTS_DIR/HOST.xml.
std::string config_reading_path(const std::string &report);

// The reading at path. nullopt with *problem when there is none ("no
// configuration reading (no PATH)") or it cannot be used ("its configuration
// reading cannot be used: it is not JSON"), never an exception.
std::optional<ConfigReading> read_config_reading(const std::string &path, std::string *problem);

// Where the readings lie: the reports directory dir when given, else the
// directory that holds the history database db.
std::string readings_dir(const std::string &dir, const std::string &db);

// The address with its PCI domain: "04:00.0" becomes "0000:04:00.0".
std::string with_domain(const std::string &address);

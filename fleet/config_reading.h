// SPDX-License-Identifier: GPL-2.0-or-later
// A server's configuration reading, REPORTS_DIR/HOST.config.json beside
// HOST.xml: the standard output of `runpak-config show --json` on the
// server, kept by discovery as it was printed. Outside input, read with a
// bound and checked for its shape.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The largest reading read: some 600 bytes an adapter.
inline constexpr off_t CONFIG_READING_SIZE_LIMIT = off_t{4} << 20;

// One managed key as runpak-config showed it.
struct ReadKey {
    bool offered = false;
    std::string current, next_boot; // as shown: "True(1)", "8"
};

struct ReadAdapter {
    std::string address; // "0000:04:00.0"
    std::string psid, device;
    std::string error; // why its configuration is not known; "" when it is
    std::map<std::string, ReadKey> keys;
};

struct ConfigReading {
    std::vector<ReadAdapter> adapters;
    int status = 0; // runpak-config show's: 0 when every adapter was read
};

// REPORTS_DIR/HOST.config.json for the report REPORTS_DIR/HOST.xml.
std::string config_reading_path(const std::string &report);

// The reading at path. nullopt with *problem when there is none ("no
// configuration reading (no PATH)") or it cannot be used ("its configuration reading
// cannot be used: WHY"), never an exception.
std::optional<ConfigReading> read_config_reading(const std::string &path, std::string *problem);

// Where the readings lie: the reports directory dir when given, else the
// directory that holds the history database db.
std::string readings_dir(const std::string &dir, const std::string &db);

// The address with its PCI domain: "04:00.0" becomes "0000:04:00.0".
std::string with_domain(const std::string &address);

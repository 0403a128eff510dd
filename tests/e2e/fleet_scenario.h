// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces shared by the fleet tools' end-to-end tests: a controller directory
// on which runpak-fleet runs, and simulated servers whose reports it reads.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scenario.h"
#include "simulated_server.h"

namespace fleet_e2e {

using namespace scenario;

#ifndef RUNPAK_FLEET_PATH
#error "RUNPAK_FLEET_PATH names the runpak-fleet under test"
#endif

// runpak-fleet with these arguments, in the controller's directory.
inline RunResult fleet(const SimulatedServer &controller, std::vector<std::string> args) {
    args.insert(args.begin(), RUNPAK_FLEET_PATH);
    return controller.run_direct(args);
}

inline nlohmann::json json_file(const SimulatedServer &s, const std::string &relative) {
    nlohmann::json value = nlohmann::json::parse(s.file(relative), nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << relative << " is not JSON:\n" << s.file(relative);
    return value;
}

// Lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

// The rows of summary.json as "server address action effective".
inline std::vector<std::string> summary_rows(const nlohmann::json &summary) {
    std::vector<std::string> rows;
    for (const auto &row : summary["rows"])
        rows.push_back(row["server"].get<std::string>() + " " + row["address"].get<std::string>() +
                       " " + row["action"].get<std::string>() + " " +
                       row["effective"].get<std::string>());
    return rows;
}

// A device element of a discovery report: an adapter at addr with the
// installed version, the catalog's version and the recommended action.
inline std::string device(const std::string &addr, const std::string &installed,
                          const std::string &available, const std::string &action,
                          const std::string &psid = "MT_1090120019",
                          const std::string &devid = "1003") {
    auto field = [](const char *name, const std::string &value) {
        return "<" + std::string(name) + " value=\"" + value + "\"/>";
    };
    return "<device>" + field("device_id", "") + field("venid", "15B3") + field("devid", devid) +
           field("subvenid", "15B3") + field("subdevid", "0050") + field("macaddress", "") +
           field("product_id", "Dual 10G") + field("busnumber", addr.substr(0, 2)) +
           field("devicenumber", addr.substr(3, 2)) + field("funcnumber", addr.substr(6)) +
           field("slotnumber", "") + field("nictype", "MELLANOX") + "<fw_item>" +
           field("type", "ROM") + field("firmware_id", psid) + field("version", available) +
           field("active_version", installed) + field("action", action) + field("duration", "210") +
           field("message", "") + field("shared", "no") + "</fw_item></device>\n";
}

inline std::string report(const std::vector<std::string> &devices) {
    std::string xml = "<?xml version=\"1.0\"?>\n<tarn_rom_discovery version=\"2.0.0.0\">"
                      "<type value=\"MELLANOX_NIC\"/><devices>\n";
    for (const std::string &d : devices)
        xml += d;
    return xml + "</devices></tarn_rom_discovery>\n";
}

// Gives a file the time at which the collection fetched it.
inline void fetched_at(const SimulatedServer &c, const std::string &relative,
                       const std::string &iso) {
    struct tm tm {};
    ASSERT_NE(strptime(iso.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm), nullptr) << iso;
    struct timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, c.path(relative).c_str(), times, 0), 0) << relative;
}

} // namespace fleet_e2e

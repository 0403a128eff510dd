// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces shared by the fleet tools' end-to-end tests: a controller directory
// on which runpak-fleet runs, and simulated servers whose reports it reads.
#pragma once

#include <memory>
#include <string>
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

} // namespace fleet_e2e

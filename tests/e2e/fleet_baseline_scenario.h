// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's repository for the tests of the fleet's baseline: a
// catalog of three images of one adapter model and a baseline that pins
// them by digest.
#pragma once

#include <string>

#include "fleet_scenario.h"

namespace fleet_e2e {

inline const char *const CATALOG = R"(<?xml version="1.0" encoding="UTF-8"?>
<catalog>
  <nic name="Dual 10G" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.10.2000" fwFile="fw-2_10_2000.bin"/>
  <nic name="Dual 10G" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.9.1000" fwFile="fw-2_9_1000.bin"/>
  <nic name="Dual 10G" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.8.1000" fwFile="fw-2_8_1000.bin"/>
</catalog>
)";

// The controller's copy of the repository, and the digests of its images.
struct Repository {
    SimulatedServer &c;
    explicit Repository(SimulatedServer &controller) : c(controller) {
        c.write_catalog(CATALOG);
        c.add_image("fw-2_10_2000.bin", "MT_1090120019", "2.10.2000");
        c.add_image("fw-2_9_1000.bin", "MT_1090120019", "2.9.1000");
        c.add_image("fw-2_8_1000.bin", "MT_1090120019", "2.8.1000");
    }
    std::string sha256(const std::string &image) const {
        RunResult r = c.run_direct({"sha256sum", "nic_fw/" + image});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out.substr(0, 64);
    }
    // The fleet's pin at 2.9.1000 between a floor and a ceiling, the canary
    // group a step ahead; the 40G cards by device and PSID pattern.
    std::string baseline(const std::string &pinned_sha256 = "") const {
        return "adapters:\n"
               "  - psid: MT_1090120019\n"
               "    target: 2.9.1000\n"
               "    sha256: " +
               (pinned_sha256.empty() ? sha256("fw-2_9_1000.bin") : pinned_sha256) +
               "\n"
               "    floor: 2.8.1000\n"
               "    ceiling: 2.10.2000\n"
               "    groups:\n"
               "      canary:\n"
               "        target: 2.10.2000\n"
               "        sha256: " +
               sha256("fw-2_10_2000.bin") +
               "\n"
               "  - device: \"1007\"\n"
               "    psid: \"MT_109011*\"\n"
               "    target: 2.42.5000\n"
               "    sha256: " +
               std::string(64, 'a') + "\n";
    }
};

} // namespace fleet_e2e

// SPDX-License-Identifier: GPL-2.0-or-later
// What runpak-config reads of each adapter before it shows or sets
// anything: its PSID (from devlink, as runpak-activate reads it), its PCI
// device ID, its configuration (mstconfig), and the most virtual functions
// it takes. The adapters are read side by side.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "adapter_config/mstconfig.h"

struct AdapterReading {
    std::string address; // domain-qualified, its first function
    std::string psid;    // "" when devlink does not report one
    std::string device;  // PCI device ID, four upper-case hex digits
    // sysfs sriov_totalvfs of the function: the most virtual functions it
    // takes; nullopt when the kernel does not show it.
    std::optional<long> max_vfs;
    ConfigQuery config;
};

// The tools found (tool_paths.h).
struct ConfigTools {
    std::string devlink, mstconfig;
};

// Reads each card, RUNPAK_QUERY_JOBS at a time (as runpak's queries run:
// common/job_count), and returns the readings in the order of the cards.
std::vector<AdapterReading> read_adapters(const std::vector<std::string> &cards,
                                          const ConfigTools &tools);

// One card's reading.
AdapterReading read_adapter(const std::string &qualified, const ConfigTools &tools);

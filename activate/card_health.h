// SPDX-License-Identifier: GPL-2.0-or-later
// A card's health after its activation: its links, and its devlink health
// reporters compared with what they reported before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "activate/devlink.h"

// One reporter, as --json reports it.
struct ReporterHealth {
    std::string name;
    std::optional<std::string> state;      // after the activation; nullopt: not seen after it
    std::optional<uint64_t> errors_before; // nullopt: not seen before the activation
    std::optional<uint64_t> errors_after;  // nullopt: not seen after it
};

struct CardHealth {
    std::string links; // "up": those up before are up again; "down": one is not; "none" was up
    std::vector<ReporterHealth> reporters; // those seen after, in devlink's order, then the gone
    bool healthy = true;
    // Unhealthy: every fault, those of the check first; healthy: what could
    // not be compared (no reporters, none read before), else "".
    std::string reason;
    std::vector<std::string> reporter_faults; // the reporters' own faults among them
};

// Judges a card after its activation: unhealthy when the check found
// faults (firmware, links), when a reporter reports errors it did not
// report before, is not "healthy" or is gone, or when the reporters cannot
// be read afterwards. A reporter not seen before counts every error as new.
CardHealth judge_health(const DevlinkHealth &before, const DevlinkHealth &after,
                        const std::string &links, const std::vector<std::string> &check_faults);

// One line for the event log: "healthy" or "unhealthy", the reason in
// parentheses, the links and each reporter's state and counts.
std::string health_summary(const CardHealth &health);

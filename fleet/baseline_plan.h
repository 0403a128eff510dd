// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet plan --baseline: the report a server is sent, set to burn
// exactly the baseline's target, and only an image whose SHA-256 is the pin.
#pragma once

#include <set>
#include <string>

#include "fleet/apply_list.h"
#include "fleet/baseline.h"

struct BaselinePlanOptions {
    std::string baseline;         // the baseline file
    std::string catalog;          // the catalog the servers get; its images lie beside it
    std::set<std::string> groups; // the server's Ansible groups
    ApplyList list;               // the burns allowed: a downgrade to the target needs "downgrade"
};

// Per device of the report: below the target an upgrade to it, above it a
// downgrade to it when the list allows one, at it (or unknown to the
// baseline) nothing. Every burn's image is looked up in the catalog by the
// adapter's identity and the target, and its SHA-256 compared with the pin:
// a missing or different image writes nothing. Prints one line per device;
// 0 when out asks for a burn, 1 when for none, 2 on error (out as it was).
int run_baseline_plan(const BaselinePlanOptions &options, const std::string &report,
                      const std::string &out);

// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet durations: how long burns and activations took, per PSID,
// from the history database, for the rollout's timeouts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/history.h"

// The median and 95th percentile of times (seconds, in any order): the
// median the middle value (the mean of the two middle ones for an even
// count), the percentile the value of rank ceil(0.95 n), so that it is a
// time that was seen. nullopt for no times.
struct DurationSummary {
    size_t count = 0;
    std::optional<double> median, p95;
};
DurationSummary summarize_durations(std::vector<double> times);

class HistoryDb;

// A PSID's burns that succeeded and activations that activated the firmware
// (live or by a reset), those with a time.
struct PsidDurations {
    DurationSummary burn, activation;
};

// PsidDurations per PSID (one PSID with psid) from the history. nullopt
// with *error when the database cannot be read.
std::optional<std::map<std::string, PsidDurations>>
read_durations(HistoryDb &db, const std::optional<std::string> &psid, std::string *error);

// Per PSID (one PSID with psid), the count, median and 95th percentile of
// the burns that succeeded and of the activations that activated the
// firmware (live or by a reset), those with a time. 0 when answered (even
// with no rows); 2 when the database cannot be read.
int run_durations(const std::string &db_path, const std::optional<std::string> &psid,
                  OutputFormat format);

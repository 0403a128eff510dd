// SPDX-License-Identifier: GPL-2.0-or-later
// Times of the fleet's history: UTC, ISO 8601, to the second. As texts of
// one width they sort in time order, which the database relies on.
#pragma once

#include <ctime>
#include <optional>
#include <string>

// "2026-12-19T04:55:47Z".
std::string iso_utc(time_t t);

// Reads "2026-12-19", "2026-12-19T04:55", "2026-12-19T04:55:47" (a blank for
// the T also), each optionally ending in "Z" or an offset "+01:00"; a text
// without zone is UTC. nullopt for anything else.
std::optional<time_t> parse_iso_utc(const std::string &text);

// "3 h", "2 d": how long before now a time was, roughly, for the page.
std::string age_text(time_t then, time_t now);

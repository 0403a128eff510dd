// SPDX-License-Identifier: GPL-2.0-or-later
// What the fleet page shows of the history database: each model's versions
// at past times, and the fleet's compliance per recorded day.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "fleet/page_model.h"

// Fills each model's over_time from the database at db_path and, with a
// baseline, the model's compliance_over_time. false (and *error) when the
// database cannot be read.
bool add_page_history(const std::string &db_path, time_t now,
                      const std::optional<PageBaseline> &baseline, PageModel &model,
                      std::string *error);

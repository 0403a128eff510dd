// SPDX-License-Identifier: GPL-2.0-or-later
// The adapters' configuration over time in the history database: each
// server's HOST.config.json imported by runpak-fleet record, one reading
// per adapter each time it changed, and history --config's read-out.
#pragma once

#include <string>
#include <vector>

#include "fleet/history.h"

class HistoryDb;

// Imports dir's HOST.config.json files: for each adapter whose reading
// differs from its latest one in the history (or that has none), a new
// reading with its keys, timed by the file's change time. A file that
// cannot be read or is not runpak-config's document is named in *problems
// ("s1.config.json is not JSON") and left out; *added counts the readings.
// false when the database cannot be written (db.error() says why).
bool record_config_readings(HistoryDb &db, const std::string &dir,
                            std::vector<std::string> *problems, int *added);

// The configuration readings in time order, a row per key (a reading of an
// adapter that could not be read, a row with its error). 0 when answered
// (even with no rows); 2 when the database cannot be read.
int run_config_history(const std::string &db_path, const HistoryQuery &query, OutputFormat format);

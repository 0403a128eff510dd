// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet record: what a discovery or a rollout left in the reports
// directory, added to the history database.
#pragma once

#include <string>

// Imports dir's reports, plans, outcomes, activation results and
// configuration readings into the database at db_path (created when
// missing) in one transaction. A file already imported (same server, same
// time of fetching, same contents) adds nothing, nor does an adapter's
// configuration reading equal to its latest. Prints what it added. 0 when
// imported; 2 when dir or the database cannot be used (nothing added) or
// some file could not be read (the others are added).
int run_record(const std::string &dir, const std::string &db_path);

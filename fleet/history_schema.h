// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a history database holds what runpak-fleet made of it and nothing
// else. A trigger, view, table or index planted in the file would run or be
// read with the rights of whoever records or asks next: compared with what
// the schema steps make, anything else is refused.
#pragma once

#include <optional>
#include <string>

struct sqlite3;

// Compares db's schema (sqlite_schema: each object's type, name, table and
// text) with what the first `version` of steps make in an empty database.
// nullopt when they are the same; otherwise why not ("holds the trigger
// \"t\", which runpak-fleet does not make"), or why the schema could not be
// read.
std::optional<std::string> schema_difference(sqlite3 *db, const char *const *steps, int version);

// SPDX-License-Identifier: GPL-2.0-or-later
// Matching the devices of a discovery report against the catalog.
#pragma once

#include <cstdio>
#include <string>

#include "catalog_check/catalog_model.h"

// Reads the report at report_path with the program's report reader and
// writes, for each device, the catalog entries that match it and the one
// each run would burn, or the closest entries and what differs. Returns 0
// when every device has an entry, 1 when one has none, 3 when the report
// cannot be read.
int match_report(const std::string &report_path, const CatalogModel &catalog, FILE *out);

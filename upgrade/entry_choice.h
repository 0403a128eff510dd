// SPDX-License-Identifier: GPL-2.0-or-later
// Which catalog entry a run burns, and the order in which entries are shown.
// The upgrade run, the listing, the report writer and the report-driven
// update all decide through these, and so do the tools that check a catalog
// or plan a fleet: they must come to the same answer as the run itself.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "inventory/nic_table.h"
#include "upgrade/version.h"

// The triples of record nic's catalog entries, in catalog order.
std::vector<VersionTriple> catalog_versions(const nic_info &nic);

// Indices of versions in ascending order, number by number (major, then
// minor, then release); equal versions keep their catalog order.
std::vector<size_t> entries_in_version_order(const std::vector<VersionTriple> &versions);

// The entry the upgrade run burns: the first in catalog order of those with
// the greatest version. nullopt without entries.
std::optional<size_t> newest_entry(const std::vector<VersionTriple> &versions);

// A report's version text read strictly: three fields of decimal digits
// separated by ".", surrounding blanks allowed, each field at most nine
// digits. nullopt for anything else.
std::optional<VersionTriple> parse_report_version(std::string_view text);

// The entry the report-driven update burns for a device whose report names
// version `version`: with an empty (or blank) version the first entry, as for
// callers that do not fill it in; otherwise the first entry whose version
// equals it number by number. nullopt when there is no such entry (or no
// entry at all, or the version text is not a version).
std::optional<size_t> entry_for_report_version(const std::vector<VersionTriple> &versions,
                                               std::string_view version);

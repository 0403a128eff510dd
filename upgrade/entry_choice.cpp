// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/entry_choice.h"

#include <algorithm>
#include <numeric>

namespace {

// Turns a record's catalog into version triples and answers by index: the ascending order, the
// newest entry, or the entry a report's version text names. The indices are positions in the
// vector from catalog_versions(), hence also catalog entry numbers on the record. Among equal
// versions the earlier entry comes first or is the one picked.
const char *const BLANKS = " \t\r\n\v\f";

std::string_view trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(BLANKS);
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<VersionTriple> catalog_versions(const nic_info &nic) {
    std::vector<VersionTriple> versions;
    // Held to the array bounds, as a negative count would turn into a huge reserve() and one too
    // large would read past the arrays.
    const int n = std::clamp(nic.fw_count, 0, MAX_FW_ENTRIES);
    versions.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        versions.push_back({nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]});
    return versions;
}

std::vector<size_t> entries_in_version_order(const std::vector<VersionTriple> &versions) {
    std::vector<size_t> order(versions.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // The arguments are swapped to sort ascending: a goes first when b's version is newer.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return version_newer(versions[b], versions[a]); });
    return order;
}

// Only a strictly newer version replaces the pick: for 2.9, 2.42, 2.42 it moves from 0 to 1 and
// stays there.
std::optional<size_t> newest_entry(const std::vector<VersionTriple> &versions) {
    std::optional<size_t> newest;
    for (size_t i = 0; i < versions.size(); i++)
        if (!newest || version_newer(versions[i], versions[*newest]))
            newest = i;
    return newest;
}

std::optional<VersionTriple> parse_report_version(std::string_view text) {
    text = trimmed(text);
    uint32_t fields[3] = {0, 0, 0};
    size_t pos = 0;
    for (int f = 0; f < 3; f++) {
        if (f > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            pos++;
        }
        size_t digits = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Nine digits always fit; more name no version a catalog holds.
            if (++digits > 9)
                return std::nullopt;
            fields[f] = fields[f] * 10 + static_cast<uint32_t>(text[pos] - '0');
            pos++;
        }
        if (digits == 0)
            return std::nullopt;
    }
    // Refuses what follows the third field, such as the ".1" of "2.9.1000.1".
    if (pos != text.size())
        return std::nullopt;
    return VersionTriple{fields[0], fields[1], fields[2]};
}

std::optional<size_t> entry_for_report_version(const std::vector<VersionTriple> &versions,
                                               std::string_view version) {
    if (versions.empty())
        return std::nullopt;
    // Tested before parsing, which would refuse a blank text.
    if (trimmed(version).empty())
        return size_t{0};
    std::optional<VersionTriple> wanted = parse_report_version(version);
    if (!wanted)
        return std::nullopt;
    for (size_t i = 0; i < versions.size(); i++)
        if (version_equal(versions[i], *wanted))
            return i;
    return std::nullopt;
}

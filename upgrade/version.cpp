// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/version.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "inventory/nic_table.h"
#include "upgrade/entry_choice.h"

// Turns firmware versions between text, number triple and ten-digit key, and puts an adapter's
// catalog entries in order. build_version_table fills two parallel vectors from a g_ninfo record,
// and sort_fw then reorders both for that same record, so the filling comes first. The order comes
// from the parsed numbers; the keys are only carried along with their rows.
std::vector<std::string> ver_buf;

int parseversions(const std::string &version, uint32_t *major, uint32_t *minor, uint32_t *release) {
    // Room of each field; characters beyond it are dropped.
    const size_t room[3] = {3, 3, 4};
    std::string fields[3];
    int field = 0;
    for (char c : version) {
        if (c == '.') {
            if (++field > 2)
                break;
            continue;
        }
        if (fields[field].size() < room[field])
            fields[field].push_back(c);
    }
    *major = static_cast<uint32_t>(atoi(fields[0].c_str()));
    *minor = static_cast<uint32_t>(atoi(fields[1].c_str()));
    *release = static_cast<uint32_t>(atoi(fields[2].c_str()));
    return 0;
}

std::string version_text(uint32_t major, uint32_t minor, uint32_t release) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, "%d.%d.%d", static_cast<int>(major), static_cast<int>(minor),
                     static_cast<int>(release));
    // Three ints and two dots always fit; a failed format gives no text.
    return n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf, static_cast<size_t>(n))
                                                        : std::string();
}

// 2.7.1000 is written as "271000" and padded to 2710000000. Dots leave no trace, so 12.3.4 and
// 1.23.4 share the key 1234000000.
int64_t version_key(uint32_t major, uint32_t minor, uint32_t release) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, "%d%d%d", static_cast<int>(major), static_cast<int>(minor),
                     static_cast<int>(release));
    std::string digits =
        (n > 0 && static_cast<size_t>(n) < sizeof buf ? std::string(buf) : std::string()) +
        "0000000000";
    // The ten zeros added above mean this only ever cuts. Ten digits can exceed 32 bits, hence the
    // 64-bit result.
    digits.resize(10);
    return strtoll(digits.c_str(), nullptr, 10);
}

bool version_newer(const VersionTriple &a, const VersionTriple &b) {
    // The first number that differs decides: 2.10.0 is newer than 2.9.5.
    if (a.major != b.major)
        return a.major > b.major;
    if (a.minor != b.minor)
        return a.minor > b.minor;
    return a.release > b.release;
}

bool version_equal(const VersionTriple &a, const VersionTriple &b) {
    return a.major == b.major && a.minor == b.minor && a.release == b.release;
}

// The parameter ver_buf hides the global of that name, so only the vectors passed in are
// reordered.
void sort_fw(unsigned uIdx, std::vector<std::string> &ver_buf, std::vector<int64_t> &fw_sorted) {
    // A negative count becomes 0 before the cast, which would otherwise make it huge.
    size_t n = static_cast<size_t>(std::max(g_ninfo[uIdx].fw_count, 0));
    n = std::min({n, ver_buf.size(), fw_sorted.size()});
    // Number by number, as the newer test compares: the keys run 2.9 past
    // 2.42 when the widths of the fields differ. Equal versions keep their
    // catalog order.
    std::vector<VersionTriple> versions(n);
    for (size_t i = 0; i < n; i++)
        parseversions(ver_buf[i], &versions[i].major, &versions[i].minor, &versions[i].release);
    // order[i] is the old index of the entry that belongs at place i.
    const std::vector<size_t> order = entries_in_version_order(versions);
    std::vector<std::string> rows(n);
    std::vector<int64_t> keys(n);
    for (size_t i = 0; i < n; i++) {
        // Moving the text out relies on order naming each old index once.
        rows[i] = std::move(ver_buf[order[i]]);
        keys[i] = fw_sorted[order[i]];
    }
    std::move(rows.begin(), rows.end(), ver_buf.begin());
    std::copy(keys.begin(), keys.end(), fw_sorted.begin());
}

void build_version_table(unsigned uIdx, std::vector<std::string> &rows,
                         std::vector<int64_t> &keys) {
    const nic_info &nic = g_ninfo[uIdx];
    rows.clear();
    keys.clear();
    // A zero or negative fw_count leaves both vectors empty.
    for (int i = 0; i < nic.fw_count && i < MAX_FW_ENTRIES; i++) {
        rows.push_back(version_text(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]));
        keys.push_back(version_key(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]));
    }
}

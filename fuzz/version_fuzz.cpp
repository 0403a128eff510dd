// SPDX-License-Identifier: GPL-2.0-or-later
// Version texts, one per line of the input: parsing, display texts, keys,
// the newer and equal rules, and the version order of one adapter's entries.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> texts;
    std::string text;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            texts.push_back(text);
            text.clear();
        } else {
            text.push_back(static_cast<char>(data[i]));
        }
    }
    texts.push_back(text);

    g_ninfo.assign(1, nic_info{});
    nic_info &nic = g_ninfo[0];
    std::vector<VersionTriple> triples;
    for (const std::string &t : texts) {
        VersionTriple v;
        FUZZ_CHECK(parseversions(t, &v.major, &v.minor, &v.release) == 0);
        // The fields hold 3, 3 and 4 characters: atoi can give no more.
        FUZZ_CHECK(static_cast<int32_t>(v.major) >= -99 && static_cast<int32_t>(v.major) <= 999);
        FUZZ_CHECK(static_cast<int32_t>(v.minor) >= -99 && static_cast<int32_t>(v.minor) <= 999);
        FUZZ_CHECK(static_cast<int32_t>(v.release) >= -999 &&
                   static_cast<int32_t>(v.release) <= 9999);
        FUZZ_CHECK(version_key(v.major, v.minor, v.release) < 10000000000LL);
        FUZZ_CHECK(!version_text(v.major, v.minor, v.release).empty());
        triples.push_back(v);
    }
    for (size_t i = 0; i + 1 < triples.size(); i++) {
        const VersionTriple &a = triples[i], &b = triples[i + 1];
        FUZZ_CHECK(!(version_newer(a, b) && version_newer(b, a)));
        FUZZ_CHECK(version_equal(a, b) == (!version_newer(a, b) && !version_newer(b, a)));
    }

    // More lines than a record holds: the count says so, the arrays do not.
    const size_t held = std::min(triples.size(), static_cast<size_t>(MAX_FW_ENTRIES));
    for (size_t i = 0; i < held; i++) {
        nic.uFwROMmaj[i] = triples[i].major;
        nic.uFwROMmin[i] = triples[i].minor;
        nic.uFwROMrel[i] = triples[i].release;
    }
    nic.fw_count = static_cast<int>(triples.size());

    std::vector<std::string> rows;
    std::vector<int64_t> keys;
    build_version_table(0, rows, keys);
    FUZZ_CHECK(rows.size() == held && keys.size() == held);
    std::vector<std::pair<int64_t, std::string>> before;
    for (size_t i = 0; i < held; i++)
        before.emplace_back(keys[i], rows[i]);
    sort_fw(0, rows, keys);
    for (size_t i = 0; i + 1 < held; i++) {
        VersionTriple a, b;
        parseversions(rows[i], &a.major, &a.minor, &a.release);
        parseversions(rows[i + 1], &b.major, &b.minor, &b.release);
        FUZZ_CHECK(!version_newer(a, b));
    }
    std::vector<std::pair<int64_t, std::string>> after;
    for (size_t i = 0; i < held; i++)
        after.emplace_back(keys[i], rows[i]);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    // Rows move with their keys.
    FUZZ_CHECK(before == after);
    return 0;
}

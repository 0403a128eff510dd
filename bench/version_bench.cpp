// SPDX-License-Identifier: GPL-2.0-or-later
// Version handling: ordering a full table of 50 versions with sort_fw, and the
// throughput of parseversions on typical version texts.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace {

// Times sort_fw on a full table and parseversions on one text at a time. Both draw their input
// from version_texts, whose fixed seed repeats the same texts on each run, so that timings can be
// compared. The sort benchmark also checks the resulting order once its timing is over.
constexpr int kRows = 50; // rows of ver_buf

std::vector<std::string> version_texts(size_t n) {
    std::mt19937 random(20623);
    std::vector<std::string> texts;
    // Gives majors 0 to 29, minors 0 to 59 and releases 1000 to 9999.
    for (size_t i = 0; i < n; i++)
        texts.push_back(std::to_string(random() % 30) + "." + std::to_string(random() % 60) + "." +
                        std::to_string(1000 + random() % 9000));
    return texts;
}

void BM_sort_fw_50_rows(benchmark::State &state) {
    // Record 0 is the one whose index goes to sort_fw below; its count must agree with the rows in
    // the table.
    g_ninfo.assign(1, nic_info{});
    g_ninfo[0].fw_count = kRows;
    std::vector<std::string> rows = version_texts(kRows);
    std::vector<int64_t> keys;
    for (const std::string &row : rows) {
        uint32_t major, minor, release;
        parseversions(row, &major, &minor, &release);
        // keys[i] belongs to rows[i], so the two must be filled in the same order.
        keys.push_back(version_key(major, minor, release));
    }
    std::vector<std::string> table;
    std::vector<int64_t> sorted;
    // Each pass sorts the same unsorted table, copied back in first.
    for (auto _ : state) {
        table = rows;
        sorted = keys;
        sort_fw(0, table, sorted);
        benchmark::DoNotOptimize(table.data());
        benchmark::DoNotOptimize(sorted.data());
    }
    auto triple = [](const std::string &row) {
        VersionTriple v;
        parseversions(row, &v.major, &v.minor, &v.release);
        return v;
    };
    // Looks at the last pass's table, outside the timed loop. A row newer than the one after it is
    // an error, while equal neighbours pass.
    for (size_t i = 0; i + 1 < table.size(); i++)
        if (version_newer(triple(table[i]), triple(table[i + 1])))
            state.SkipWithError("sort_fw left the versions unsorted");
}
BENCHMARK(BM_sort_fw_50_rows);

void BM_parseversions(benchmark::State &state) {
    const std::vector<std::string> texts = version_texts(1024);
    uint32_t major = 0, minor = 0, release = 0;
    size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index only because there are 1024 texts, a power of two: 1024 & 1023
        // is 0. Change both numbers together.
        parseversions(texts[i++ & 1023], &major, &minor, &release);
        benchmark::DoNotOptimize(major);
        benchmark::DoNotOptimize(minor);
        benchmark::DoNotOptimize(release);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_parseversions);

} // namespace

BENCHMARK_MAIN();

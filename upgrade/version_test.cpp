// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/version.h"

#include <gtest/gtest.h>

#include "run_state.h"

#include "inventory/nic_table.h"

namespace {

// A version text and the three numbers parseversions must read from it.
struct ParseCase {
    const char *text;
    uint32_t major, minor, release;
};

TEST(VersionTest, ParsesTriples) {
    const ParseCase cases[] = {
        {"2.7.1000", 2, 7, 1000},
        {"2.7", 2, 7, 0},                  // missing release is 0
        {"1.2.3.4", 1, 2, 3},              // text after a third dot is ignored
        {"", 0, 0, 0},                     // empty text
        {"7", 7, 0, 0},                    // major only
        {"16.35.2000 beta", 16, 35, 2000}, // release room is four characters
        {"x.1y.02", 0, 1, 2},              // atoi semantics per field
        {"12345.6.7", 123, 6, 7},          // over-long major is cut to its room, not overflowed
    };
    for (const ParseCase &c : cases) {
        // No case expects 99, so an output left unwritten fails the test.
        uint32_t a = 99, b = 99, r = 99;
        EXPECT_EQ(parseversions(c.text, &a, &b, &r), 0);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(r, c.release) << c.text;
    }
}

TEST(VersionTest, KeysShiftFieldsOfDifferentWidth) {
    // This key is larger than that of 2.10.0 on the next line, although 2.10.0 is the newer
    // version.
    EXPECT_EQ(version_key(2, 7, 1000), 2710000000);
    EXPECT_EQ(version_key(2, 10, 0), 2100000000);
    EXPECT_EQ(version_key(2, 9, 5), 2950000000);
    EXPECT_EQ(version_key(16, 35, 2000), 1635200000);
    EXPECT_EQ(version_key(12, 3, 4), version_key(1, 23, 4));
    // The digits run to eleven, 12345678901, and the last one is cut.
    EXPECT_EQ(version_key(123, 456, 78901), 1234567890);
    EXPECT_EQ(version_text(2, 7, 1000), "2.7.1000");
}

TEST(VersionTest, NewerComparesMajorThenMinorThenRelease) {
    EXPECT_TRUE(version_newer({2, 10, 0}, {2, 9, 5}));
    // The larger minor and release on the left don't count once the majors differ.
    EXPECT_FALSE(version_newer({2, 9, 9}, {3, 0, 0}));
    EXPECT_TRUE(version_newer({2, 3, 6}, {2, 3, 5}));
    // Equal versions are not newer than each other.
    EXPECT_FALSE(version_newer({2, 3, 5}, {2, 3, 5}));
    EXPECT_TRUE(version_equal({2, 3, 5}, {2, 3, 5}));
    EXPECT_FALSE(version_equal({2, 3, 5}, {2, 3, 6}));
}

// Runs build_version_table and sort_fw on a single record, number 0, made afresh for each test
// because g_ninfo is global.
class SortTest : public ::testing::Test {
  protected:
    void SetUp() override { g_ninfo.assign(1, nic_info{}); }
    void TearDown() override { reset_run_state(); }

    // Writes the catalog into the record, builds the table, sorts it and returns the row texts.
    // Keep a catalog within MAX_FW_ENTRIES, where build_version_table stops reading.
    std::vector<std::string> sorted(std::vector<VersionTriple> catalog) {
        nic_info &nic = g_ninfo[0];
        nic.fw_count = static_cast<int>(catalog.size());
        for (size_t i = 0; i < catalog.size(); i++) {
            nic.uFwROMmaj[i] = catalog[i].major;
            nic.uFwROMmin[i] = catalog[i].minor;
            nic.uFwROMrel[i] = catalog[i].release;
        }
        std::vector<std::string> rows;
        std::vector<int64_t> keys;
        build_version_table(0, rows, keys);
        sort_fw(0, rows, keys);
        // Each key stays with its row.
        for (size_t i = 0; i < keys.size(); i++) {
            uint32_t a, b, r;
            parseversions(rows[i], &a, &b, &r);
            // Recomputing the key from the text works while the numbers fit the parser's room of
            // 3, 3 and 4 characters.
            EXPECT_EQ(keys[i], version_key(a, b, r)) << rows[i];
        }
        return rows;
    }
};

TEST_F(SortTest, OrdersNumberByNumber) {
    // The keys would put 2.10.0 (2100000000) before 2.9.5 (2950000000).
    EXPECT_EQ(sorted({{2, 9, 5}, {2, 10, 0}}), (std::vector<std::string>{"2.9.5", "2.10.0"}));
    // By key the order would be 2.10.0 (2100000000), 2.42.5000 (2425000000), 2.9.1000
    // (2910000000).
    EXPECT_EQ(sorted({{2, 42, 5000}, {2, 9, 1000}, {2, 10, 0}}),
              (std::vector<std::string>{"2.9.1000", "2.10.0", "2.42.5000"}));
    // Here the widths agree, and the release has to separate 2.3.0 from 2.3.5.
    EXPECT_EQ(sorted({{2, 4, 1}, {2, 3, 5}, {2, 3, 0}}),
              (std::vector<std::string>{"2.3.0", "2.3.5", "2.4.1"}));
}

TEST_F(SortTest, EqualKeysOfDifferentVersionsAreOrderedAndKeysMoveWithRows) {
    // Equal keys (12.3.4 and 1.23.4 both give 1234000000) are different versions.
    EXPECT_EQ(sorted({{12, 3, 4}, {1, 23, 4}}), (std::vector<std::string>{"1.23.4", "12.3.4"}));
    // 5.0.0 and 50.0.0 share the key 5000000000, so it is the key of 1.0.0, 1000000000, moving
    // from last to first that shows keys follow their rows.
    EXPECT_EQ(sorted({{5, 0, 0}, {50, 0, 0}, {1, 0, 0}}),
              (std::vector<std::string>{"1.0.0", "5.0.0", "50.0.0"}));
    // With fw_count 0 both vectors stay empty and the sort has nothing to move.
    EXPECT_TRUE(sorted({}).empty());
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/entry_choice.h"

#include <gtest/gtest.h>

namespace {

using Versions = std::vector<VersionTriple>;
using Indices = std::vector<size_t>;

TEST(EntryChoiceTest, OrdersNumberByNumberKeepingCatalogOrderOfEqualVersions) {
    // Widths cross: 2.9 < 2.10 < 2.42, which a digit-string order gets wrong.
    EXPECT_EQ(entries_in_version_order({{2, 42, 5000}, {2, 9, 1000}, {2, 10, 0}}),
              (Indices{1, 2, 0}));
    // Equal versions stay in catalog order wherever they stand.
    EXPECT_EQ(entries_in_version_order({{3, 0, 0}, {1, 0, 0}, {3, 0, 0}, {1, 0, 0}}),
              (Indices{1, 3, 0, 2}));
    EXPECT_TRUE(entries_in_version_order({}).empty());
}

TEST(EntryChoiceTest, NewestIsTheFirstOfTheGreatest) {
    EXPECT_EQ(newest_entry({{2, 42, 5000}, {2, 9, 1000}}), 0u);
    EXPECT_EQ(newest_entry({{2, 9, 1000}, {2, 42, 5000}, {2, 42, 5000}}), 1u);
    EXPECT_EQ(newest_entry({{1, 2, 3}}), 0u);
    EXPECT_EQ(newest_entry({}), std::nullopt);
}

TEST(EntryChoiceTest, ReadsReportVersionsStrictly) {
    struct Case {
        const char *text;
        std::optional<VersionTriple> parsed;
    };
    const Case cases[] = {
        {"2.9.1000", VersionTriple{2, 9, 1000}},
        {" 2.09.01000\n", VersionTriple{2, 9, 1000}}, // blanks and leading zeros
        {"2.9", std::nullopt},                        // a field missing
        {"2.9.1000.1", std::nullopt},                 // one too many
        {"2.9.1000x", std::nullopt},                  // trailing text
        {"2..1000", std::nullopt},                    // an empty field
        {"-2.9.1000", std::nullopt},                  // a sign
        {"2.9.1234567890", std::nullopt},             // a field that would overflow
        {"", std::nullopt},
    };
    for (const Case &c : cases) {
        std::optional<VersionTriple> got = parse_report_version(c.text);
        ASSERT_EQ(got.has_value(), c.parsed.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_TRUE(version_equal(*got, *c.parsed)) << c.text;
        }
    }
}

TEST(EntryChoiceTest, ReportVersionPicksExactlyThatEntry) {
    const Versions catalog{{2, 8, 1000}, {2, 9, 1000}, {2, 9, 1000}};
    struct Case {
        const char *version;
        std::optional<size_t> entry;
    };
    const Case cases[] = {
        {"2.9.1000", 1},  // the reviewed version, not the first entry
        {"2.09.1000", 1}, // number by number
        {"2.8.1000", 0},
        {"", 0},                     // not filled in: the first entry, as before
        {"  ", 0},                   // blank is empty
        {"2.10.1000", std::nullopt}, // not in the catalog
        {"latest", std::nullopt},    // not a version
    };
    for (const Case &c : cases)
        EXPECT_EQ(entry_for_report_version(catalog, c.version), c.entry) << '"' << c.version << '"';
    EXPECT_EQ(entry_for_report_version({}, ""), std::nullopt);
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/flash_query.h"

#include <gtest/gtest.h>

namespace {

struct CutCase {
    const char *line;
    const char *label;
    std::optional<std::string> value;
};

TEST(FlashQueryTest, CutsTheValueAfterLabelAndSeparator) {
    const CutCase cases[] = {
        {"FW Version:      2.9.1000\n", "FW Version", "2.9.1000"},
        {"PSID:                  MT_1090120019\n", "PSID", "MT_1090120019"},
        // The last line of the output may come without a line end.
        {"PSID:    MT_1090120019", "PSID", "MT_1090120019"},
        // Blanks inside the value are dropped, tabs stay.
        {"PSID:  MT 10\t9\n", "PSID", "MT10\t9"},
        // Only the label, separator and line feed: an empty value.
        {"PSID:\n", "PSID", ""},
        // Nothing after the label at all.
        {"PSID:", "PSID", std::nullopt},
        {"PSID", "PSID", std::nullopt},
        // A matching line that does not begin with the label is cut by position.
        {"Board PSID: MT_1\n", "PSID", "PSID:MT_1"},
    };
    for (const CutCase &c : cases)
        EXPECT_EQ(cut_query_value(c.line, c.label), c.value) << c.line;
}

} // namespace

namespace {

const std::string kQuery = "Image type:       FS2\n"
                           "FW Version:       2.9.1000\n"
                           "PSID:             MT_1090120019\n"
                           "PSID:             MT_SECOND\n";

struct OutputCase {
    std::string output;
    std::optional<std::string> fw_version, psid;
    const char *breaks;
};

TEST(FlashQueryTest, OneOutputGivesBothLabels) {
    const OutputCase cases[] = {
        {kQuery, "2.9.1000", "MT_1090120019", "the first line holding a label is the one taken"},
        {"FW Version:  2.9.1000\nPSID:  MT_1", "2.9.1000", "MT_1",
         "the last line may come without line feed"},
        {"fw version: 1.2.3\n", "1.2.3", std::nullopt, "labels are found whatever their case"},
        {"PSID:\nPSID:  MT_1\n", std::nullopt, "",
         "a first matching line with an empty value gives that empty value"},
        {"PSID\nPSID:  MT_1\n", std::nullopt, std::nullopt,
         "a first matching line with nothing to cut ends the search: no later line is taken"},
        {"PSID: " + std::string(50, 'x') + "\nPSID: MT_1\n", std::nullopt, std::nullopt,
         "a value over 49 characters is not found, and no later line is taken"},
        {"PSID: " + std::string(49, 'x') + "\n", std::nullopt, std::string(49, 'x'),
         "49 characters are kept"},
        {"", std::nullopt, std::nullopt, "no output at all"},
    };
    for (const OutputCase &c : cases) {
        // Fed whole, and one character at a time: pieces must not matter.
        for (size_t piece : {c.output.size() + 1, size_t(1), size_t(7)}) {
            QueryOutput out;
            for (size_t at = 0; at < c.output.size(); at += piece)
                out.feed(std::string_view(c.output).substr(at, piece));
            out.finish();
            EXPECT_EQ(out.fw_version(), c.fw_version) << c.breaks << ", pieces of " << piece;
            EXPECT_EQ(out.psid(), c.psid) << c.breaks << ", pieces of " << piece;
        }
    }
}

TEST(FlashQueryTest, KeepsTheFirstLinesBounded) {
    std::string output;
    for (int i = 0; i < 30; i++)
        output += "-I- line " + std::to_string(i) + "\n";
    output.insert(0, std::string(3000, 'L') + "\n");
    QueryOutput out;
    out.feed(output);
    out.feed("no line feed at the end");
    out.finish();
    ASSERT_EQ(out.first_lines().size(), QUERY_KEPT_LINES);
    EXPECT_EQ(out.first_lines()[0], std::string(QUERY_KEPT_LINE_MAX, 'L') + "\n");
    EXPECT_EQ(out.first_lines()[1], "-I- line 0\n");
    EXPECT_EQ(out.first_lines().back(), "-I- line 18\n");
}

// A tool that prints without line feeds must not grow runpak: the line is
// held up to its bound, the rest is read and dropped, and the fields after
// the line feed still count.
TEST(FlashQueryTest, BoundsALongLineAndKeepsReading) {
    QueryOutput out;
    out.feed("FW Version:  2.9.1000 ");
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 16; i++) {
        out.feed(block);
        ASSERT_LE(out.held(), QUERY_LINE_MAX) << "after " << i + 1 << " MiB";
    }
    // The value lies in the kept first part: too long with what was kept.
    out.feed("\nPSID:" + std::string(QUERY_LINE_MAX, ' ') + "MT_LATE\nPSID: MT_1\n");
    out.feed("-I- " + std::string(QUERY_LINE_MAX * 2, 'y'));
    out.finish();
    EXPECT_EQ(out.fw_version(), std::nullopt) << "a value over 49 characters is not found";
    EXPECT_EQ(out.psid(), "")
        << "a value past the bound is dropped with the rest of its line; the line it began "
           "ends the search";
    ASSERT_EQ(out.first_lines().size(), 4u);
    EXPECT_EQ(out.first_lines()[0].substr(0, 21), "FW Version:  2.9.1000");
    EXPECT_EQ(out.first_lines()[0].back(), '\n');
    EXPECT_EQ(out.first_lines()[2], "PSID: MT_1\n");
    EXPECT_EQ(out.held(), 0u);
}

} // namespace

TEST(FlashQueryTest, CardIsTheFirstGuidElseTheFirstMac) {
    struct Case {
        std::string output;
        std::optional<std::string> card;
        const char *breaks;
    } cases[] = {
        {"GUIDs:            0002C903000A0B0C 0002c903000a0b0d\nMACs:   0002c9a1b2c3\n",
         "GUID 0002c903000a0b0c", "the first GUID, in one case"},
        {"Base GUID:        b8599f0300fc6f4c        4\nBase MAC:  b8599ffc6f4c   4\n",
         "GUID b8599f0300fc6f4c", "Base GUID"},
        {"GUIDs:            N/A\nMACs:             0002c9a1b2c3     0002c9a1b2c4\n",
         "MAC 0002c9a1b2c3", "no GUIDs: the first MAC"},
        {"GUIDs:   ffffffffffffffff ffffffffffffffff\nBase MAC:  b8599ffc6f4c   4\n",
         "MAC b8599ffc6f4c", "an unset GUID names no card"},
        {"Description:  GUIDs: 0002c903000a0b0c\n", std::nullopt, "the label must begin the line"},
        {"GUIDs:   0002c9\nMACs:   N/A\n", std::nullopt, "too short to be one, and no MAC"},
    };
    for (const Case &c : cases) {
        QueryOutput q;
        q.feed(c.output);
        q.finish();
        EXPECT_EQ(q.card(), c.card) << c.breaks;
    }
}

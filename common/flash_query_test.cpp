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

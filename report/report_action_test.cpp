// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_action.h"

#include <gtest/gtest.h>

namespace {

// Checks the word matching of report_action against a table of values, then that report_burn gives
// the trimmed word for a burn and an empty view otherwise.
TEST(ReportActionTest, OnlyExactWordsBurn) {
    struct Case {
        const char *value;
        ReportAction action;
    };
    const Case cases[] = {
        {"upgrade", ReportAction::Burn},
        {"rewrite", ReportAction::Burn},
        {"downgrade", ReportAction::Burn},
        {"  upgrade\n", ReportAction::Burn}, // surrounding blanks do not count
        {"\trewrite ", ReportAction::Burn},
        {"Nothing", ReportAction::Nothing},
        {" Nothing ", ReportAction::Nothing},
        {"no-upgrade", ReportAction::Unknown}, // the word inside another
        {"skip: do not rewrite", ReportAction::Unknown},
        {"upgrade later", ReportAction::Unknown},
        {"Upgrade", ReportAction::Unknown}, // case matters
        {"nothing", ReportAction::Unknown},
        {"", ReportAction::Unknown},
        {"   ", ReportAction::Unknown},
    };
    // EXPECT_EQ does not end the loop, so one run shows each failing row; the quotes make empty or
    // blank values visible in the message.
    for (const auto &c : cases)
        EXPECT_EQ(report_action(c.value), c.action) << '"' << c.value << '"';
}

TEST(ReportActionTest, WhichBurn) {
    EXPECT_EQ(report_burn(" downgrade\n"), "downgrade");
    EXPECT_EQ(report_burn("rewrite"), "rewrite");
    EXPECT_EQ(report_burn("Nothing"), "");
    // The value contains "upgrade" but classifies as Unknown, so the inner word must not come
    // back.
    EXPECT_EQ(report_burn("no-upgrade"), "");
}

} // namespace

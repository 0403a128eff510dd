// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/apply_list.h"

#include <gtest/gtest.h>

namespace {

using A = FleetAction;

// Checks the --apply list from text to effect: a table runs accepted and refused texts through
// parse_apply_list, then effective_action is tried against a set of two burns and against the
// default list. The table part needs no device data, since a case is just a text and its expected
// set.
TEST(ApplyList, ParseAndEffect) {
    struct Case {
        const char *text;
        std::optional<ApplyList> list;
        // Printed when the case fails, to tell which rule of the parser it stands for.
        const char *breaks;
    } cases[] = {
        {"upgrade", ApplyList{A::Upgrade}, "the default spelt out"},
        {"rewrite,downgrade,upgrade", ApplyList{A::Upgrade, A::Rewrite, A::Downgrade}, "any order"},
        {"upgrade,upgrade", ApplyList{A::Upgrade}, "repeated"},
        {"", ApplyList{}, "no burn at all"},
        {"Nothing", std::nullopt, "not a burn"},
        {"upgrade,", std::nullopt, "empty item"},
        {"upgrade, rewrite", std::nullopt, "blank inside the list"},
        {"Upgrade", std::nullopt, "case counts, as for the action"},
        {"all", std::nullopt, "unknown word"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_apply_list(c.text), c.list) << '"' << c.text << "\": " << c.breaks;

    // Downgrade is left out on purpose, to show a real burn being cut to Nothing.
    const ApplyList list{A::Upgrade, A::Rewrite};
    EXPECT_EQ(effective_action(A::Upgrade, list), A::Upgrade);
    EXPECT_EQ(effective_action(A::Rewrite, list), A::Rewrite);
    EXPECT_EQ(effective_action(A::Downgrade, list), A::Nothing) << "burn outside the list";
    EXPECT_EQ(effective_action(A::Invalid, list), A::Nothing) << "a value -u does not burn by";
    EXPECT_EQ(effective_action(A::Upgrade, default_apply_list()), A::Upgrade);
    EXPECT_EQ(effective_action(A::Rewrite, default_apply_list()), A::Nothing);
}

} // namespace

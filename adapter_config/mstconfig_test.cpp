// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/mstconfig.h"

#include <gtest/gtest.h>

namespace {

// The tool's documented layout: a "*" before a key whose next value is not
// the default, the table ended by the note under it.
TEST(ConfigQuery, ReadsTheThreeColumns) {
    const ConfigQuery q = parse_config_query(
        "\nDevice #1:\n----------\n\nDevice type:    ConnectX4LX\nPCI device:     41:00.0\n\n"
        "Configurations:                              Default         Current         Next Boot\n"
        "*        NUM_OF_VFS                          8               5               5\n"
        "         SRIOV_EN                            True(1)         True(1)         True(1)\n"
        "The '*' shows parameters with next value different from default\n");
    ASSERT_TRUE(q.ok) << q.error;
    ASSERT_EQ(q.keys.size(), 2u);
    EXPECT_EQ(q.keys.at("NUM_OF_VFS").deflt, "8");
    EXPECT_EQ(q.keys.at("NUM_OF_VFS").current, "5");
    EXPECT_EQ(q.keys.at("NUM_OF_VFS").next, "5");
    EXPECT_EQ(q.keys.at("SRIOV_EN").next, "True(1)");
}

TEST(ConfigQuery, NoTableIsNotKnown) {
    const ConfigQuery q = parse_config_query("-E- Failed to open device\n");
    EXPECT_FALSE(q.ok);
    EXPECT_TRUE(q.keys.empty());
}

TEST(ConfigValue, ComparedByMeaning) {
    const ConfigValues link{"ETH(2)", "ETH(2)", "IB(1)"};
    const ConfigValues raw{"OFF(0)", "ON(1)", "ON(1)"};
    const struct {
        std::string key, text;
        const ConfigValues *shown;
        std::optional<std::string> number; // what the value stands for
    } cases[] = {
        {"SRIOV_EN", "true", nullptr, "1"},
        {"SRIOV_EN", "False", nullptr, "0"},
        {"SRIOV_EN", "1", nullptr, "1"},
        {"NUM_OF_VFS", "08", nullptr, "8"},
        {"NUM_OF_VFS", "-1", nullptr, std::nullopt},
        {"NUM_OF_VFS", "true", nullptr, std::nullopt},
        {"LINK_TYPE_P1", "eth", nullptr, "2"},
        {"LINK_TYPE_P2", "IB", &link, "1"},
        {"LINK_TYPE_P1", "ethernet", nullptr, std::nullopt},
        {"LINK_TYPE_P1", "3", nullptr, "3"},
        // A managed key's number outside its values: no such setting.
        {"SRIOV_EN", "2", nullptr, std::nullopt},
        {"LINK_TYPE_P2", "0", nullptr, std::nullopt},
        {"LINK_TYPE_P1", "4", &link, std::nullopt},
        {"NUM_OF_VFS", "1000000000", nullptr, std::nullopt},
        // A key outside the managed set: the names its query shows.
        {"SOME_KEY", "on", &raw, "1"},
        {"SOME_KEY", "on", nullptr, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wanted_number(c.key, c.text, c.shown), c.number) << c.key << "=" << c.text;
    EXPECT_EQ(shown_number("True(1)"), "1");
    EXPECT_EQ(shown_number("VPI(3)"), "3");
    EXPECT_EQ(shown_number("8"), "8");
    EXPECT_EQ(shown_number("N/A"), "N/A");
}

// A key waits for a reset when its current and next-boot values mean
// different numbers; the same number shown two ways does not.
TEST(ConfigQuery, WaitingForAReset) {
    ConfigQuery q;
    q.ok = true;
    q.keys = {{"LINK_TYPE_P1", {"ETH(2)", "ETH(2)", "2"}},
              {"NUM_OF_VFS", {"0", "0", "8"}},
              {"SRIOV_EN", {"False(0)", "True(1)", "False(0)"}}};
    const std::vector<KeyChange> waiting = waiting_for_reset(q);
    ASSERT_EQ(waiting.size(), 2u);
    EXPECT_EQ(changes_text(waiting), "NUM_OF_VFS 0 -> 8, SRIOV_EN True(1) -> False(0)");
    q.ok = false;
    EXPECT_TRUE(waiting_for_reset(q).empty());
}

} // namespace

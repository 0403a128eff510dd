// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/config_plan.h"

#include <gtest/gtest.h>

#include <fstream>

#include "adapter_config/desired_state.h"
#include "scratch_dir.h"

namespace {

// The file plans writes is read by runpak-config apply as it was meant:
// raw values that YAML would take for something else (a null, a boolean, a
// mapping, a comment, a number with a sign, quotes, a line feed) come back
// as the same text, and the config values as their numbers.
TEST(ConfigPlan, DesiredStateReadsBackAsWritten) {
    const std::vector<std::pair<std::string, std::string>> raw = {
        {"A", "~"},   {"B", "yes"},    {"C", ""},         {"D", "a: b"},
        {"E", "#x"},  {"F", "-1"},     {"G", "'q\" \\"},  {"H", "two\nlines"},
        {"I", "[1]"}, {"J", "ETH(2)"}, {"K", " padded "},
    };
    ServerConfig config;
    config.wanted.push_back(
        {"0000:04:00.0", "MT_1090120019", {{{"SRIOV_EN", "1"}, {"NUM_OF_VFS", "8"}}, raw}});
    config.wanted.push_back({"0000:05:00.0", "MT_0000000001", {{{"LINK_TYPE_P1", "2"}}, {}}});
    // A second adapter of the first PSID: one entry for both.
    config.wanted.push_back(config.wanted.front());
    ScratchDir dir("config-plan", ScratchDir::Enter::No);
    const std::string path = dir / "host.config.yaml";
    std::ofstream(path) << desired_state_text(config);
    std::string error;
    const std::optional<DesiredState> state = load_desired_state(path, &error);
    ASSERT_TRUE(state) << error << "\n" << desired_state_text(config);
    ASSERT_EQ(state->entries.size(), 2u);
    // Sorted by PSID.
    EXPECT_EQ(state->entries[0].psid, "MT_0000000001");
    EXPECT_EQ(state->entries[0].config,
              (std::vector<std::pair<std::string, std::string>>{{"LINK_TYPE_P1", "2"}}));
    EXPECT_TRUE(state->entries[0].raw.empty());
    EXPECT_EQ(state->entries[1].psid, "MT_1090120019");
    EXPECT_EQ(state->entries[1].device, "");
    EXPECT_EQ(state->entries[1].config, (std::vector<std::pair<std::string, std::string>>{
                                            {"SRIOV_EN", "1"}, {"NUM_OF_VFS", "8"}}));
    EXPECT_EQ(state->entries[1].raw, raw);
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/desired_state.h"

#include <gtest/gtest.h>

#include <fstream>

#include "scratch_dir.h"

namespace {

std::optional<DesiredState> loaded(const std::string &text, std::string *error) {
    ScratchDir dir("desired-state", ScratchDir::Enter::No);
    const std::string path = dir / "desired.yml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load_desired_state opens it.
    std::ofstream(path) << text;
    return load_desired_state(path, error);
}

TEST(DesiredState, RefusesWhatCannotBeMeant) {
    // Each case pairs a faulty text with the exact message expected, so rewording a message in the
    // loader or its YAML helpers means changing it here too. breaks only labels a failure.
    const struct {
        const char *breaks;
        std::string text, error;
    } cases[] = {
        {"a key given twice, the second one unseen",
         "adapters:\n  - psid: MT_1\n    config: {NUM_OF_VFS: 4, NUM_OF_VFS: 8}\n",
         "entry 1 (MT_1): config: key \"NUM_OF_VFS\" given twice (lines 3 and 3)"},
        {"a second document read by nobody", "adapters: []\n---\nadapters: []\n",
         "line 3: a second YAML document; a desired state is one"},
        {"a pattern for every device", "adapters:\n  - psid: MT_*\n    config: {SRIOV_EN: 1}\n",
         "entry 1 (MT_*): a PSID pattern needs the device it applies to"},
        {"a value the key cannot take",
         "adapters:\n  - psid: MT_1\n    config: {LINK_TYPE_P1: ethernet}\n",
         "entry 1 (MT_1): config: LINK_TYPE_P1: \"ethernet\" is not a value of the key"},
        {"one key in both maps",
         "adapters:\n  - psid: MT_1\n    config: {SRIOV_EN: 1}\n    raw: {SRIOV_EN: 0}\n",
         "entry 1 (MT_1): SRIOV_EN under both config: and raw:"},
        {"a misspelt key of the entry", "adapters:\n  - psid: MT_1\n    confg: {SRIOV_EN: 1}\n",
         "entry 1: unknown key \"confg\""},
    };
    for (const auto &c : cases) {
        // Declared inside the loop so that a message from one case cannot satisfy the next.
        std::string error;
        EXPECT_FALSE(loaded(c.text, &error)) << c.breaks;
        EXPECT_EQ(error, c.error) << c.breaks;
    }
}

// The fleet's baseline may be given as it is: its pins are ignored.
TEST(DesiredState, TakesABaselineEntryAndFindsAsTheBaselineDoes) {
    std::string error;
    // The device entry is placed first on purpose: its pattern MT_00* also matches MT_0012, so the
    // lookups below show that precedence does not come from file order alone.
    const auto state = loaded("adapters:\n"
                              "  - device: \"1017\"\n    psid: \"MT_00*\"\n"
                              "    config: {LINK_TYPE_P1: IB}\n"
                              "  - psid: MT_0012\n    target: 16.35.1012\n    sha256: " +
                                  std::string(64, 'a') +
                                  "\n    groups: {canary: {target: 16.36.1010}}\n"
                                  "    config: {SRIOV_EN: true, NUM_OF_VFS: 8}\n",
                              &error);
    ASSERT_TRUE(state) << error;
    const DesiredEntry *own = desired_entry(*state, "MT_0012", "1017");
    ASSERT_NE(own, nullptr);
    // Values are compared after conversion, true having become "1", and in the order in which the
    // file gives them.
    EXPECT_EQ(own->config, (std::vector<std::pair<std::string, std::string>>{{"SRIOV_EN", "1"},
                                                                             {"NUM_OF_VFS", "8"}}));
    // MT_0013 has no entry of its own, so the second pass finds it by device 1017 and pattern
    // MT_00*; its IB is held as "1".
    const DesiredEntry *by_device = desired_entry(*state, "MT_0013", "1017");
    ASSERT_NE(by_device, nullptr);
    EXPECT_EQ(by_device->config[0].second, "1");
    // The pattern still matches here, but device 1015 is not 1017, and an entry needs both.
    EXPECT_EQ(desired_entry(*state, "MT_0013", "1015"), nullptr);
}

} // namespace

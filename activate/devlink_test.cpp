// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/devlink.h"

#include <gtest/gtest.h>

namespace {

const std::string HANDLE = "pci/0000:04:00.0";

// What devlink's JSON may hold, and what is made of it.
TEST(DevlinkInfo, ReadsRunningStoredAndPsid) {
    struct Case {
        const char *what;
        std::string json;
        bool known;
        std::string psid, running, stored;
    } cases[] = {
        {"as mlx5 reports it",
         R"({"info":{"pci/0000:04:00.0":{"driver":"mlx5_core","versions":{"fixed":{"fw.psid":"MT_1"},)"
         R"("running":{"fw.version":"2.9.1000","fw":"2.9.1000"},"stored":{"fw.version":"2.10.2000","fw":"2.10.2000"}}}}})",
         true, "MT_1", "2.9.1000", "2.10.2000"},
        // The generic names only.
        {"generic fw and board.id",
         R"({"info":{"pci/0000:04:00.0":{"versions":{"fixed":{"board.id":"B"},"running":{"fw":"1.2.3"},"stored":{"fw":"1.2.4"}}}}})",
         true, "B", "1.2.3", "1.2.4"},
        // Nothing stored: nothing pending, not an empty stored version.
        {"no stored versions",
         R"({"info":{"pci/0000:04:00.0":{"versions":{"running":{"fw.version":"1.2.3"}}}}})", true,
         "", "1.2.3", "1.2.3"},
        {"another device's answer",
         R"({"info":{"pci/0000:05:00.0":{"versions":{"running":{"fw.version":"1.2.3"}}}}})", false,
         "", "", ""},
        {"no running version",
         R"({"info":{"pci/0000:04:00.0":{"versions":{"stored":{"fw.version":"1.2.3"}}}}})", false,
         "", "", ""},
        {"a version that is no text",
         R"({"info":{"pci/0000:04:00.0":{"versions":{"running":{"fw.version":7}}}}})", false, "",
         "", ""},
        {"not JSON", "pci/0000:04:00.0:\n  driver mlx5_core\n", false, "", "", ""},
        {"versions not an object", R"({"info":{"pci/0000:04:00.0":{"versions":[]}}})", false, "",
         "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DevlinkInfo info = parse_devlink_info(c.json, HANDLE);
        // Only an answer that is no JSON at all is said to be unreadable.
        EXPECT_EQ(
            info.reason.rfind("could not read the answer of devlink -j dev info " + HANDLE, 0) == 0,
            std::string(c.what) == "not JSON")
            << info.reason;
        EXPECT_EQ(info.known, c.known) << info.reason;
        if (!c.known) {
            EXPECT_FALSE(info.reason.empty());
            continue;
        }
        EXPECT_EQ(info.psid, c.psid);
        EXPECT_EQ(info.running, c.running);
        EXPECT_EQ(info.stored, c.stored);
    }
}

// Only a reload the driver does not offer sends the reset to mstfwreset.
TEST(DevlinkInfo, ReloadUnsupportedOnlyForThatAnswer) {
    EXPECT_TRUE(reload_unsupported({false, "kernel answers: Operation not supported"}));
    EXPECT_FALSE(reload_unsupported({false, "kernel answers: Input/output error"}));
    EXPECT_FALSE(reload_unsupported({true, ""}));
}

} // namespace

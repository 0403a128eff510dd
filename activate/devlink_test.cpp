// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/devlink.h"

#include <gtest/gtest.h>

namespace {

// Feeds fixed JSON answers to the devlink parser and fixed run results to the test for an
// unsupported reload, so neither a card nor the tool is needed. This handle is the key the parser
// looks for under "info", so the usable cases must carry exactly this text. The case for another
// device uses a different address to show that its versions are not taken over.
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
    // An I/O error means that the reload was tried and failed, which must not count as
    // unsupported.
    EXPECT_FALSE(reload_unsupported({false, "kernel answers: Input/output error"}));
    EXPECT_FALSE(reload_unsupported({true, ""}));
}

// What devlink's health JSON may hold: the device's own reporters, or
// none; anything that cannot be read whole is not read.
TEST(DevlinkHealth, ReadsTheDevicesReporters) {
    struct Case {
        const char *what;
        std::string json;
        bool read;
        std::vector<std::string> reporters; // "name state errors"
    } cases[] = {
        {"as mlx5 reports it",
         R"({"health":{"pci/0000:04:00.0":[{"reporter":"fw","state":"healthy","error":0,)"
         R"("recover":0,"auto_dump":true},{"reporter":"fw_fatal","state":"error","error":3,)"
         R"("recover":2,"grace_period":1200000,"auto_recover":true,"auto_dump":true}]}})",
         true,
         {"fw healthy 0", "fw_fatal error 3"}},
        // A port's reporters are made anew by a reset: not compared.
        {"a port's reporters left out",
         R"({"health":{"pci/0000:04:00.0/65535":[{"reporter":"tx","state":"healthy","error":7}],)"
         R"("pci/0000:04:00.0":[{"reporter":"fw","state":"healthy","error":1}]}})",
         true,
         {"fw healthy 1"}},
        {"no reporters", R"({"health":{}})", true, {}},
        {"an empty list", R"({"health":{"pci/0000:04:00.0":[]}})", true, {}},
        {"another device's reporters",
         R"({"health":{"pci/0000:05:00.0":[{"reporter":"fw","state":"healthy","error":1}]}})",
         true,
         {}},
        {"not JSON", "pci/0000:04:00.0:\n  reporter fw\n", false, {}},
        {"no health object", R"({"info":{}})", false, {}},
        {"reporters not a list", R"({"health":{"pci/0000:04:00.0":{"reporter":"fw"}}})", false, {}},
        // One reporter that cannot be read hides the others' errors too.
        {"an error count that is no number",
         R"({"health":{"pci/0000:04:00.0":[{"reporter":"fw","state":"healthy","error":0},)"
         R"({"reporter":"fw_fatal","state":"healthy","error":"2"}]}})",
         false,
         {}},
        {"a negative error count",
         R"({"health":{"pci/0000:04:00.0":[{"reporter":"fw","state":"healthy","error":-1}]}})",
         false,
         {}},
        {"a reporter without state",
         R"({"health":{"pci/0000:04:00.0":[{"reporter":"fw","error":0}]}})",
         false,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DevlinkHealth health = parse_devlink_health(c.json, HANDLE);
        EXPECT_EQ(health.read, c.read) << health.note;
        std::vector<std::string> reporters;
        for (const HealthReporter &r : health.reporters)
            reporters.push_back(r.name + " " + r.state + " " + std::to_string(r.errors));
        EXPECT_EQ(reporters, c.reporters);
        // Whatever was not read, or is not there, is said.
        EXPECT_EQ(health.note.empty(), !c.reporters.empty()) << health.note;
    }
}

} // namespace

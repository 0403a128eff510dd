// SPDX-License-Identifier: GPL-2.0-or-later
// The upgrade run answered for the operator: -s, -s -F and -y.
#include <gtest/gtest.h>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;

namespace {

void one_version_repository(SimulatedServer &s) {
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin", "Board A")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
}

// The banner is the whole console: "\n", a ruler, two lines, a ruler, "\n".
void expect_banner_only(const std::string &out) {
    const std::string ruler(98, '#');
    ASSERT_EQ(out.rfind("\n" + ruler + "\nFerrowave\n", 0), 0u) << out;
    // Position 100 lies just past the opening newline, the 98-character ruler and its newline (1 +
    // 98 + 1), so the search starts in the banner's text and finds the closing ruler.
    size_t second = out.find(ruler + "\n\n", 100);
    ASSERT_NE(second, std::string::npos) << out;
    // Anything printed after the closing ruler and its two newlines would make the output longer
    // than this sum.
    EXPECT_EQ(out.size(), second + ruler.size() + 2) << out;
    // One newline leads, one follows the first ruler, two end the text lines and two follow the
    // closing ruler.
    EXPECT_EQ(count_of(out, "\n"), 6u) << out;
}

TEST(UpgradeUnattended, SilentWithEveryAdapterUpToDate) {
    SimulatedServer s(adapter("04:00.0", "2.9.1000", "MT_1") +
                      adapter("05:00.0", "2.9.1000", "MT_1"));
    one_version_repository(s);
    RunResult r = s.run({"-s"});

    EXPECT_EQ(r.exit_code, 1);
    expect_banner_only(r.out);
    EXPECT_TRUE(s.burn_calls().empty());
    // One entry per adapter: what -s keeps off the console still reaches the log.
    EXPECT_EQ(entries_with(s, "[WARNING]  ", "Installed firmware is the latest firmware").size(),
              2u)
        << s.log();
}

TEST(UpgradeUnattended, SilentBurnsTheOutdatedAdapterOnly) {
    SimulatedServer s(adapter("04:00.0", "2.9.1000", "MT_1") +
                      adapter("05:00.0", "2.7.1000", "MT_1"));
    one_version_repository(s);
    RunResult r = s.run({"-s"});

    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Comparing the whole list of calls also proves that 04:00.0, already at 2.9.1000, was left
    // alone.
    EXPECT_EQ(s.burn_calls(),
              (std::vector<std::vector<std::string>>{
                  {"mstflint", "-s", "-y", "-d", "05:00.0", "-i", "./nic_fw/fw-new.bin", "b"}}));
    EXPECT_EQ(s.installed_version("05:00.0"), "2.9.1000");
    // The gate keeps the program quiet; only the tool's own output shows.
    EXPECT_EQ(r.out.find("Firmware Flashed"), std::string::npos);
    EXPECT_EQ(r.out.find("Please Reboot"), std::string::npos);
    EXPECT_EQ(r.out.find("Would you like"), std::string::npos);
    EXPECT_EQ(entries_with(s, "[INFO]     ", "Upgrade SUCCESS").size(), 1u) << s.log();
}

TEST(UpgradeUnattended, ForceAndYesReburnAnUpToDateAdapterWithoutAsking) {
    // The two commands differ in the tool's own -s alone; -y is passed either way, so the tool
    // does not ask either.
    const std::vector<std::string> with_s = {
        "mstflint", "-s", "-y", "-d", "04:00.0", "-i", "./nic_fw/fw-new.bin", "b"};
    const std::vector<std::string> without_s = {
        "mstflint", "-y", "-d", "04:00.0", "-i", "./nic_fw/fw-new.bin", "b"};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> burn;
        bool console; // the program's own messages are shown
        const char *breaks;
    } cases[] = {
        {{"-s", "-F"}, with_s, false, "-s -F must flash an up-to-date adapter"},
        {{"/s", "/F"}, with_s, false, "the slash forms behave as -s -F"},
        {{"-y"}, without_s, true, "-y answers yes without reading input"},
    };
    for (const Case &c : cases) {
        // A fresh server for each case, because a burn changes what the simulated server holds and
        // logs.
        SimulatedServer s(adapter("04:00.0", "2.9.1000", "MT_1"));
        one_version_repository(s);
        // No input at all: a question would read end of input and quit.
        RunResult r = s.run(c.args, "");
        EXPECT_EQ(r.exit_code, 0) << c.breaks << "\n" << r.out;
        EXPECT_EQ(s.burn_calls(), std::vector<std::vector<std::string>>{c.burn}) << c.breaks;
        EXPECT_EQ(r.out.find("y/n/q"), std::string::npos) << c.breaks;
        // The message must be present exactly when the case expects console output: with -y, but
        // not with -s or /s.
        EXPECT_EQ(r.out.find("Please Reboot node") != std::string::npos, c.console) << c.breaks;
        EXPECT_TRUE(entries_with(s, "[INFO]     ", "Would you like").empty()) << c.breaks;
    }
}

} // namespace

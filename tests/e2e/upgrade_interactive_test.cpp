// SPDX-License-Identifier: GPL-2.0-or-later
// The interactive upgrade run: versions shown, the question, the answers.
#include <gtest/gtest.h>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;

namespace {

// The whole argument list is compared, so a changed option, order or image path fails a test just
// as a wrong device does.
const std::vector<std::string> kBurnNew04 = {
    "mstflint", "-y", "-d", "04:00.0", "-i", "./nic_fw/fw-new.bin", "b"};
const std::vector<std::string> kBurnNew05 = {
    "mstflint", "-y", "-d", "05:00.0", "-i", "./nic_fw/fw-new.bin", "b"};

// Catalog 2.9.1000 first, then 2.7.1000, both for PSID MT_1.
void stock_repository(SimulatedServer &s) {
    // The catalog puts the greater version first while the expected menus number 2.7.1000 as [1],
    // so a menu that simply followed catalog order would be noticed. It also means that the image
    // to burn is not the last one listed.
    s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin", "Board A"),
                             entry("MT_1", "2.7.1000", "fw-old.bin", "Board B")}));
    s.add_image("fw-new.bin", "MT_1", "2.9.1000");
    s.add_image("fw-old.bin", "MT_1", "2.7.1000");
}

TEST(UpgradeInteractive, EnterBurnsTheGreatestVersionWhenNewerExists) {
    SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
    stock_repository(s);
    RunResult r = s.run({}, "\n");

    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The adjacent literals join into one string, so the notice, the current version, the menu and
    // the question must follow each other with nothing in between. The (y) at the end is the
    // default that the empty input line accepts.
    EXPECT_NE(r.out.find("Repository has New firmware version for interface 04:00.0"
                         ".................Please flash the newer version\n"
                         "\nCurrent Firmware Version is 2.7.1000 on 04:00.0 \n"
                         "Repository has these firmware versions............"
                         "[1] Image Version  2.7.1000\n"
                         "[2] Image Version  2.9.1000\n"
                         "Would you like to flash the firmware?\n y/n/q (y):"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(s.burn_calls(), std::vector<std::vector<std::string>>{kBurnNew04});
    EXPECT_NE(r.out.find("Firmware Flashed:\tSUCCESS  for interface 04:00.0\n\n"),
              std::string::npos);
    // The reboot notice closes the run.
    const std::string reboot = "\n\nPlease Reboot node for new image to be loaded into silicon\n\n";
    ASSERT_GE(r.out.size(), reboot.size());
    // Comparing the tail, not just searching for the notice, makes any output after it a failure.
    EXPECT_EQ(r.out.substr(r.out.size() - reboot.size()), reboot);
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");

    // The answer is logged with its question line and the line as read.
    auto answers = entries_with(s, "[INFO]     ", "Would you like to flash the firmware?");
    ASSERT_EQ(answers.size(), 1u) << s.log();
    // For a bare Enter the line read is just "\n", so the entry ends in two newlines, the first of
    // them being the answer itself.
    EXPECT_EQ(answers[0].text, "Would you like to flash the firmware?\n y/n/q (y): \n\n");
    EXPECT_EQ(entries_with(s, "[INFO]     ", "MAC              Upgrade SUCCESS\n").size(), 1u)
        << s.log();
}

TEST(UpgradeInteractive, EnterBurnsNothingWhenUpToDate) {
    // The installed version equals the greatest one in the repository, so nothing is newer and the
    // default turns to (n). The same empty line that burned in the test above must now leave the
    // adapter alone.
    SimulatedServer s(adapter("04:00.0", "2.9.1000", "MT_1"));
    stock_repository(s);
    RunResult r = s.run({}, "\n");

    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Repository has New firmware version"), std::string::npos);
    // The menu still lists both versions when the adapter is up to date. Only the advice before
    // the question and the default differ.
    EXPECT_NE(r.out.find("\nCurrent Firmware Version is 2.9.1000 on 04:00.0 \n"
                         "Repository has these firmware versions............"
                         "[1] Image Version  2.7.1000\n"
                         "[2] Image Version  2.9.1000\n"
                         "Repository doesn't have newer firmware version, Installed firmware "
                         "version is the latest one..........Please Quit the updation.\n"
                         "Would you like to flash the firmware?\n y/n/q (n):"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(s.burn_calls().empty());
    // Nothing flashed, nothing failed: no closing message at all.
    const std::string question_end = "y/n/q (n):";
    // The input is not echoed into the output, so a run that has nothing more to say ends right at
    // the question.
    EXPECT_EQ(r.out.substr(r.out.size() - question_end.size()), question_end) << r.out;
    EXPECT_EQ(entries_with(s, "[WARNING]  ",
                           "*** WARNING *** - Installed firmware is the latest firmware\n")
                  .size(),
              1u)
        << s.log();
}

// Two outdated adapters and the operator's lines for both questions.
TEST(UpgradeInteractive, AnswersSteerTheRun) {
    const std::string cancelled = "\nFirmware upgrade cancelled by User \n";
    const std::string reboot = "Please Reboot node for new image to be loaded into silicon";
    // Status 0 goes with a run that reached its end or was stopped by c, even if nothing was
    // burned, and 3 with one that was cancelled. In the "yes" row, for instance, the first adapter
    // is burned, the second question meets the end of input, and the status is 3 with one burn
    // recorded. In the last row the first line is 499 x's and a y: a reader that took just 499
    // characters would leave "y\n" to answer the second question and burn 05:00.0.
    struct Case {
        std::string input;
        int status;
        std::vector<std::vector<std::string>> burns;
        int questions; // questions shown
        std::vector<std::string> shown;
        std::vector<std::string> not_shown;
        const char *breaks;
    } cases[] = {
        {"y\nq\n",
         3,
         {kBurnNew04},
         2,
         {cancelled},
         {reboot},
         "quit after a burn must cancel at once, without the reboot notice"},
        {"c\n",
         0,
         {kBurnNew04},
         1,
         {reboot},
         {cancelled, "interface 05:00.0"},
         "c burns this adapter and examines no further one"},
        {"",
         3,
         {},
         1,
         {"y/n/q (y):Unknown input problem!\nQuit...\n" + cancelled},
         {reboot},
         "end of input quits"},
        {"yes\n",
         3,
         {kBurnNew04},
         2,
         {"Unknown input problem!", cancelled},
         {reboot},
         "input ending at the second question quits after the first burn"},
        {"Yes \nyes\r\n",
         0,
         {},
         2,
         {},
         {cancelled, reboot, "Firmware Flashed"},
         "a trailing blank or carriage return is a no"},
        {"n\nY\n",
         0,
         {kBurnNew05},
         2,
         {reboot},
         {cancelled},
         "each answer applies to its own adapter"},
        {std::string(499, 'x') + "y\nn\n",
         0,
         {},
         2,
         {},
         {"Firmware Flashed"},
         "the tail of an overlong line must not answer the next question"},
    };
    for (const Case &c : cases) {
        // Both adapters are older than the repository, so each question shown carries the (y)
        // default and is counted by the one search text below. A fresh server for each row keeps
        // burns and versions from leaking into the next.
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1") +
                          adapter("05:00.0", "2.7.1000", "MT_1"));
        stock_repository(s);
        RunResult r = s.run({}, c.input);
        EXPECT_EQ(r.exit_code, c.status) << c.breaks << "\n" << r.out;
        // Burns are compared in order and in full. An empty list in a row therefore demands that
        // the tool was never asked to burn, which the exit code alone could not tell, as 0 is also
        // expected after successful burns.
        EXPECT_EQ(s.burn_calls(), c.burns) << c.breaks;
        // The number of questions shows how far the run got: 1 means that it stopped before asking
        // about 05:00.0.
        EXPECT_EQ(count_of(r.out, "Would you like to flash the firmware?\n y/n/q (y):"),
                  size_t(c.questions))
            << c.breaks;
        for (const std::string &text : c.shown)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.breaks << ": " << text;
        // Absent texts matter as much as present ones: a cancelled run must not show the reboot
        // notice, even when a burn came before the quit, and a completed run must not claim to be
        // cancelled.
        for (const std::string &text : c.not_shown)
            EXPECT_EQ(r.out.find(text), std::string::npos) << c.breaks << ": " << text;
    }
}

} // namespace

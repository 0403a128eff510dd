// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/flash.h"

#include <gtest/gtest.h>

#include "run_state.h"
#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/event_log.h"
#include "cli/flags.h"
#include "inventory/nic_table.h"
#include "upgrade/version.h"

namespace fs = std::filesystem;

namespace {

// Runs the flash step against a shell script that stands in for the flash tool in a scratch
// directory; format_mac() is checked on its own by a table. selected() builds a record with its
// catalog and image files, flash() runs do_update_firmware() on it, and the outcome is read back
// from the script's args.txt and capture.txt, the captured console, mstflint.log, g_iFlag and the
// record. The step works on global state, so SetUp() gives each test a fresh start, and tests that
// loop over cases renew the records before selecting one.
TEST(FormatMac, Table) {
    struct Case {
        std::string in;
        std::string out;
        const char *breaks;
    } cases[] = {
        {"00:02:C9:A1:B2:C3", "0002C9A1B2C3", "pairs kept, colons dropped"},
        {"00:02:c9:a1:b2:c3", "0002c9a1b2c3", "letters keep their case"},
        {"00-02-C9+A1xB2 C3", "0002C9A1B2C3", "separators dropped whatever they are"},
        {"", "", "empty text gives empty text"},
        {"00:02:C", "0002C", "short text: no read past its end"},
        {"0", "0", "one character"},
        {"00:02:C9:A1:B2:C3:D4", "0002C9A1B2C3", "characters after the sixth pair ignored"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_mac(c.in), c.out) << c.breaks;
}

// A scratch working directory with a shell stand-in at nic_fw/mstflint that
// records its arguments and the capture file its parent holds open.
class FlashTest : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(dir_ / "nic_fw");
        write_tool("exit 0\n");

        g_iFlag = 0;
        silent = 0;
        read_discovery = 0;
        g_ninfo.assign(2, nic_info{});
        g_nNics = 2;
        fw_number.assign(2, 0);
        ver_buf.clear();
        ASSERT_TRUE(scratch_.open_log("a+"));
    }
    // The globals outlive the fixture, so they are reset here for whichever test runs next.
    void TearDown() override { reset_run_state(); }

    void write_tool(const std::string &body) {
        const fs::path tool = dir_ / "nic_fw" / "mstflint";
        // An image query is answered from the image file itself.
        std::ofstream(tool) << "#!/bin/sh\n"
                               "if [ \"$1\" = -i ] && [ \"$3\" = q ]; then cat \"$2\"; exit 0; fi\n"
                               "printf '%s\\n' \"$@\" > args.txt\n"
                               "ls -l /proc/$PPID/fd | grep -o '/tmp/data.*' > capture.txt\n"
                            << body;
        chmod(tool.c_str(), 0755);
    }

    // Record idx selected, with its catalog and the sorted rows the image
    // choice leaves behind.
    nic_info &selected(unsigned idx,
                       const std::vector<std::pair<VersionTriple, std::string>> &catalog) {
        nic_info &nic = g_ninfo[idx];
        nic.flags = NIC_USABLE | NIC_SELECTED;
        nic.pbus_info = idx == 0 ? "04:00.0" : "05:00.0";
        nic.psid = "MT_T";
        for (const auto &[v, image] : catalog) {
            if (!image.empty())
                std::ofstream(dir_ / "nic_fw" / image)
                    << "FW Version:       " << version_text(v.major, v.minor, v.release)
                    << "\nPSID:             MT_T\n";
            // Entries are appended, so selecting a record a second time without blanking it first
            // would add to its old catalog.
            int i = nic.fw_count++;
            nic.uFwROMmaj[i] = v.major;
            nic.uFwROMmin[i] = v.minor;
            nic.uFwROMrel[i] = v.release;
            nic.pxmlName[i] = "Adapter " + std::to_string(i);
            nic.pxmlFwImage[i] = image;
        }
        // The step burns only when the newest entry's text equals ver_buf.back(), so the rows must
        // be built and sorted before flash().
        std::vector<int64_t> keys;
        build_version_table(idx, ver_buf, keys);
        sort_fw(idx, ver_buf, keys);
        return nic;
    }

    // A file that does not exist reads as empty text, the same as an empty one.
    static std::string read_file(const fs::path &p) {
        std::ifstream in(p);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::string log_text() const {
        // The log is written through a buffered stream and read back through another, so lines
        // still in the buffer would be missed without the flush.
        fflush(pmstflint_fout);
        return read_file(dir_ / "mstflint.log");
    }
    std::string tool_args() const { return read_file(dir_ / "args.txt"); }
    // Goes by the file alone: args.txt left by an earlier burn counts too, so loops that ask this
    // or compare arguments remove it first.
    bool tool_ran() const { return fs::exists(dir_ / "args.txt"); }

    // Runs the flash step for idx; returns its result and keeps the console.
    int flash(unsigned idx) {
        // Each call replaces console_, which therefore holds the output of the last flash only.
        testing::internal::CaptureStdout();
        int rc = do_update_firmware(idx);
        console_ = testing::internal::GetCapturedStdout();
        return rc;
    }

    // Must stay declared before dir_, which is initialised from it.
    ScratchDir scratch_{"flashtest"};
    const fs::path &dir_ = scratch_.path();
    std::string console_;
};

TEST_F(FlashTest, ChoosesFirstEntryOfTheGreatestVersion) {
    struct Case {
        std::vector<std::pair<VersionTriple, std::string>> catalog;
        int entry;
        const char *image;
        const char *breaks;
    } cases[] = {
        {{{{2, 7, 1000}, "A.bin"}, {{2, 9, 1000}, "B.bin"}},
         1,
         "B.bin",
         "greatest version must win over catalog order"},
        {{{{2, 9, 1000}, "A.bin"}, {{2, 9, 1000}, "B.bin"}},
         0,
         "A.bin",
         "equal texts: the first in catalog order"},
        {{{{2, 10, 0}, "A.bin"}, {{2, 9, 5}, "B.bin"}},
         0,
         "A.bin",
         "number by number: 2.10 is newer than 2.9"},
        {{{{2, 9, 1000}, "A.bin"}, {{2, 42, 5000}, "B.bin"}, {{2, 42, 5000}, "C.bin"}},
         1,
         "B.bin",
         "widths cross: 2.42 over 2.9, the first of the equal greatest"},
    };
    for (const Case &c : cases) {
        g_ninfo.assign(2, nic_info{});
        // Starting from -1 lets an expected entry of 0 prove that the step wrote its choice.
        fw_number.assign(2, -1);
        fs::remove(dir_ / "args.txt");
        selected(0, c.catalog);
        EXPECT_EQ(flash(0), 0) << c.breaks;
        EXPECT_EQ(fw_number[0], c.entry) << c.breaks;
        // The script's "$@" leaves out the program name, so the list begins with -y; "-s" is
        // absent because silent is 0.
        EXPECT_EQ(tool_args(), std::string("-y\n-d\n04:00.0\n-i\n./nic_fw/") + c.image + "\nb\n")
            << c.breaks;
    }
}

// The MAC changes form halfway: the "Selecting" line is logged before format_mac() rewrites the
// record, the "Upgrade SUCCESS" line after it. Comparing g_iFlag for equality also shows that no
// failure bit was set.
TEST_F(FlashTest, SuccessReportsAndCompactsMac) {
    nic_info &nic = selected(0, {{{2, 9, 1000}, "B.bin"}});
    nic.pcurrent_mac = "00:02:C9:A1:B2:C3";
    EXPECT_EQ(flash(0), 0);
    EXPECT_EQ(console_, "Firmware Flashed:\tSUCCESS  for interface 04:00.0\n\n");
    EXPECT_EQ(g_iFlag, FLAG_FLASHED | FLAG_NOTICE_LOGGED);
    EXPECT_EQ(g_ninfo[0].pcurrent_mac, "0002C9A1B2C3");
    std::string log = log_text();
    EXPECT_NE(log.find("] \nSelecting Adapter 0 MAC: 00:02:C9:A1:B2:C3 \n\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("] MAC 0002C9A1B2C3 Upgrade SUCCESS\n\n"), std::string::npos) << log;
}

// "%-12s" pads the empty text to twelve blanks, which with the one on either side makes fourteen
// in both lines. The record ends up holding empty text, since format_mac() of "" is "".
TEST_F(FlashTest, AbsentMacShownAsEmptyText) {
    selected(0, {{{2, 9, 1000}, "B.bin"}});
    flash(0);
    std::string log = log_text();
    EXPECT_NE(log.find("] \nSelecting Adapter 0 MAC:              \n"), std::string::npos) << log;
    EXPECT_NE(log.find("] MAC              Upgrade SUCCESS\n"), std::string::npos) << log;
    EXPECT_EQ(g_ninfo[0].pcurrent_mac, "");
}

TEST_F(FlashTest, SilentPassesSwitchFirst) {
    selected(0, {{{2, 9, 1000}, "B.bin"}});
    silent = 2;
    flash(0);
    EXPECT_EQ(tool_args(), "-s\n-y\n-d\n04:00.0\n-i\n./nic_fw/B.bin\nb\n");
}

// The notice is held back by FLAG_NOTICE_LOGGED in g_iFlag, so both burns must run without
// clearing the flags in between.
TEST_F(FlashTest, DurationNoticeOnceBeforeFirstSelecting) {
    selected(0, {{{2, 9, 1000}, "B.bin"}});
    flash(0);
    selected(1, {{{2, 9, 1000}, "B.bin"}});
    flash(1);
    std::string log = log_text();
    const std::string notice =
        "The Firmware Upgrade will take several minutes.  Please be patient.\n";
    size_t at = log.find(notice);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(notice, at + 1), std::string::npos) << log;
    EXPECT_LT(at, log.find("Selecting"));
}

// The expected result is the status of the grep over the tool's output, not that of the burn: 1
// when the refusal text is not found, 0 when it is. A burn refused for its PSID thus returns 0
// like a success, and only the flag bits tell the two apart.
TEST_F(FlashTest, FailureOutcomes) {
    struct Case {
        const char *tool_body;
        bool tool_present;
        const char *logged;
        int result;
        const char *breaks;
    } cases[] = {
        {"exit 3\n", true, "] Upgrade failed\n \n", 1, "non-zero exit is a failure"},
        {"echo '-E- Burn refused: PSID mismatch'\nexit 1\n", true,
         "] Fimware upgrade on this device is not supported\n \n", 0,
         "refusal text in the tool's output, case ignored"},
        {"kill -9 $$\n", true, "] Upgrade failed\n \n", 1, "killed by a signal"},
    };
    for (const Case &c : cases) {
        g_iFlag = 0;
        g_ninfo.assign(2, nic_info{});
        fs::remove(dir_ / "mstflint.log");
        // After the removal the open stream would go on writing to the deleted file; reopening
        // ties it to a new, empty log, so a case cannot match lines of the one before.
        ASSERT_NE(freopen("mstflint.log", "a+", pmstflint_fout), nullptr);
        fs::remove(dir_ / "capture.txt");
        if (c.tool_present)
            write_tool(c.tool_body);
        else
            fs::remove(dir_ / "nic_fw" / "mstflint");
        selected(0, {{{2, 9, 1000}, "B.bin"}});
        EXPECT_EQ(flash(0), c.result) << c.breaks;
        EXPECT_TRUE(g_iFlag & FLAG_FLASH_FAILED) << c.breaks;
        EXPECT_FALSE(g_iFlag & FLAG_FLASHED) << c.breaks;
        EXPECT_EQ(console_.find("Firmware Flashed"), std::string::npos) << c.breaks;
        // The search is echoed; its file is gone once the step returns.
        const std::string echo = "grep -i \"PSID Mismatch\" ";
        size_t at = console_.find(echo);
        ASSERT_NE(at, std::string::npos) << c.breaks << "\n" << console_;
        // Fifteen characters are "/tmp/data" (nine) and a suffix of six.
        const std::string name = console_.substr(at + echo.size(), 15);
        EXPECT_EQ(name.rfind("/tmp/data", 0), 0u) << c.breaks;
        // The comparison runs to the end of console_, so the echoed search must also be the last
        // thing printed.
        EXPECT_EQ(console_.substr(at + echo.size() + name.size()), " > /dev/null \n") << c.breaks;
        EXPECT_FALSE(fs::exists(name)) << c.breaks << " left " << name;
        // The capture is kept in memory during the burn, bounded; only the
        // search gets it in a file.
        if (c.tool_present) {
            EXPECT_EQ(read_file(dir_ / "capture.txt"), "") << c.breaks;
        }
        EXPECT_NE(log_text().find(std::string("[ERROR]     [")), std::string::npos) << c.breaks;
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.breaks << "\n" << log_text();
    }
}

TEST_F(FlashTest, BurnHoldsNoFileInTmp) {
    selected(0, {{{2, 9, 1000}, "B.bin"}});
    flash(0);
    // Checked first because a capture.txt that was never written would read as empty as well.
    EXPECT_TRUE(tool_ran());
    EXPECT_EQ(read_file(dir_ / "capture.txt"), "");
}

TEST_F(FlashTest, ImageThatIsNotWhatTheEntrySaysIsNotBurnt) {
    struct Case {
        const char *image_text;
        const char *logged;
        const char *breaks;
    } cases[] = {
        {"FW Version:       2.8.1000\nPSID:             MT_T\n",
         "Not burning ./nic_fw/B.bin to 04:00.0: the image holds version 2.8.1000, the catalog "
         "entry chosen says 2.9.1000\n",
         "another version than the entry's"},
        {"FW Version:       2.9.1000\nPSID:             MT_OTHER\n",
         "Not burning ./nic_fw/B.bin to 04:00.0: the image is for PSID MT_OTHER, the adapter has "
         "PSID MT_T\n",
         "an image for another board"},
        {"-E- Invalid image\n",
         "Not burning ./nic_fw/B.bin to 04:00.0: the flash tool cannot read the image's version "
         "and PSID (\"-E- Invalid image\")\n",
         "an image the tool cannot read"},
    };
    for (const Case &c : cases) {
        g_iFlag = 0;
        g_ninfo.assign(2, nic_info{});
        fs::remove(dir_ / "args.txt");
        selected(0, {{{2, 9, 1000}, "B.bin"}});
        // Overwrites the matching file selected() wrote, so the catalog still says 2.9.1000 for
        // MT_T and only the image disagrees.
        std::ofstream(dir_ / "nic_fw" / "B.bin") << c.image_text;
        EXPECT_EQ(flash(0), 1) << c.breaks;
        EXPECT_FALSE(tool_ran()) << c.breaks;
        EXPECT_TRUE(g_iFlag & FLAG_FLASH_FAILED) << c.breaks;
        EXPECT_NE(log_text().find(std::string("[ERROR]     [")), std::string::npos) << c.breaks;
        EXPECT_NE(log_text().find(c.logged), std::string::npos) << c.breaks << "\n" << log_text();
    }
}

// These cases end before the step sets its result to 1 and before it logs the notice, hence result
// 0, no flag bits and an empty log. The flags are not cleared between cases, as none may set any.
TEST_F(FlashTest, NothingToBurn) {
    struct Case {
        int32_t flags;
        int fw_count;
        bool stale_rows;
        const char *console;
        const char *breaks;
    } cases[] = {
        {NIC_USABLE, 1, false, "", "an unselected record is left alone"},
        {NIC_USABLE | NIC_SELECTED, 0, false,
         "Quitting......................as nothing found in repository\n",
         "a selected record without catalog entries"},
        {NIC_USABLE | NIC_SELECTED, 1, true,
         "You have not entered the right Index for firmware version ....................\n",
         "no entry equals the last sorted row"},
    };
    for (const Case &c : cases) {
        g_ninfo.assign(2, nic_info{});
        nic_info &nic = selected(0, {{{2, 9, 1000}, "B.bin"}});
        // Replaces what selected() set: with a count of 0 the entry's data is still in the arrays
        // but must not be used.
        nic.flags = c.flags;
        nic.fw_count = c.fw_count;
        // The newest entry reads "2.9.1000", which differs from the last row "9.9.9", so no entry
        // is chosen.
        if (c.stale_rows)
            ver_buf = {"9.9.9"};
        EXPECT_EQ(flash(0), 0) << c.breaks;
        EXPECT_EQ(console_, c.console) << c.breaks;
        EXPECT_FALSE(tool_ran()) << c.breaks;
        EXPECT_EQ(g_iFlag, 0) << c.breaks;
        EXPECT_EQ(log_text(), "") << c.breaks;
    }
}

TEST_F(FlashTest, EntryWithoutImageNameIsAFailedFlash) {
    selected(0, {{{2, 9, 1000}, ""}});
    // The empty name given above made no image file; the reset turns it into an absent one, which
    // the step must check for before looking at the text.
    g_ninfo[0].pxmlFwImage[0].reset();
    EXPECT_NE(flash(0), 0);
    EXPECT_FALSE(tool_ran());
    EXPECT_TRUE(g_iFlag & FLAG_FLASH_FAILED);
    EXPECT_NE(log_text().find("[ERROR]     ["), std::string::npos);
    EXPECT_NE(log_text().find("04:00.0"), std::string::npos) << log_text();
}

// With read_discovery set the step skips the choice and all that goes with it: entry 0 is burnt
// although entry 1 is newer, neither the notice nor a "Selecting" line is logged, and the MAC
// keeps its colons.
TEST_F(FlashTest, ReportDrivenUpdateBurnsEntryZeroAsIs) {
    nic_info &nic = selected(0, {{{2, 7, 1000}, "report.bin"}, {{2, 9, 1000}, "B.bin"}});
    nic.pcurrent_mac = "00:02:C9:A1:B2:C3";
    read_discovery = 1;
    silent = 2;
    // An arbitrary mark, not an entry of this catalog: finding it unchanged afterwards shows that
    // the step stored no choice.
    fw_number[0] = 7;
    flash(0);
    EXPECT_EQ(tool_args(), "-s\n-y\n-d\n04:00.0\n-i\n./nic_fw/report.bin\nb\n");
    EXPECT_EQ(fw_number[0], 7);
    EXPECT_EQ(g_ninfo[0].pcurrent_mac, "00:02:C9:A1:B2:C3");
    std::string log = log_text();
    EXPECT_EQ(log.find("Selecting"), std::string::npos);
    EXPECT_EQ(log.find("several minutes"), std::string::npos);
    EXPECT_NE(log.find("] MAC 00:02:C9:A1:B2:C3 Upgrade SUCCESS\n"), std::string::npos) << log;
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_reader.h"

#include <gtest/gtest.h>

#include "run_state.h"
#include "scratch_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/event_log.h"
#include "cli/flags.h"
#include "inventory/nic_table.h"

namespace fs = std::filesystem;

namespace {

// Runs the hex and PCI address parsers over plain tables, then feeds small XML reports from a
// scratch directory through load_discovery_report and read_discovery_report. The results come back
// in globals, namely the g_ninfo rows, the firmware_id list beside them and silent, and in the log
// text. The fixture opens the log and sets the report path before a test and resets the run state
// after it. Some tests load several reports in a row without a reset, so their expected values
// also need each load to start from a fresh table.
TEST(Axtoi, Table) {
    struct Case {
        const char *in;
        int32_t out;
        // Names what the case checks; it is printed when the comparison fails.
        const char *breaks;
    } cases[] = {
        {"15B3", 0x15B3, "upper-case digits"},
        {"15b3", 0x15B3, "lower-case digits"},
        {"15B3A", 0x15B3, "a fifth digit is not looked at"},
        {"0x15", 0, "stops at x, the first non-digit"},
        {"", 0, "no digit"},
        {"00A1", 0xA1, "leading zeros"},
        {"1:", 0x1A, "the colon counts as ten, by its low four bits"},
        {"?", 0xF, "the question mark counts as fifteen"},
        {"g1", 0, "a letter beyond f ends the digits at once"},
        {nullptr, 0, "no text"},
    };
    // The digit value comes from the character code: ':' is 0x3A, whose low four bits are 10, so
    // "1:" gives 1 * 16 + 10 = 0x1A, and '?' is 0x3F, which gives 15.
    for (const Case &c : cases)
        EXPECT_EQ(axtoi(c.in), c.out) << c.breaks;
}

// An address passes with one or two hex digits for the bus, one or two for the device up to 1f,
// and a single function digit from 0 to 7. The whole text has to match: "04:00.0;id" starts with a
// good address and still fails, as does a trailing blank.
TEST(UsablePciAddress, Table) {
    struct Case {
        const char *in;
        bool ok;
        const char *breaks;
    } cases[] = {
        {"04:00.0", true, "as the report writer gives it"},
        {"4:0.7", true, "one digit each, highest function"},
        {"Ab:1F.3", true, "hex letters of either case, highest device"},
        {"04:20.0", false, "device beyond 1f"},
        {"04:00.8", false, "function beyond 7"},
        {"04:00.", false, "function missing"},
        {"04:00.00", false, "two function digits"},
        {"004:00.0", false, "three bus digits"},
        {":00.0", false, "bus missing"},
        {"04:.0", false, "device missing (a part absent from the report)"},
        {"04-00.0", false, "wrong separator"},
        {"04:00.0 ", false, "trailing blank"},
        {"04;touch PWNED;:00.0", false, "shell command in the bus part"},
        {"04:00.0;id", false, "shell command after the address"},
        {"0g:00.0", false, "not a hex digit"},
        {"", false, "empty"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(usable_pci_address(c.in), c.ok) << c.in << ": " << c.breaks;
}

// Gives a test its own report file and log; the test writes the report text itself before loading
// it.
class ReportReaderTest : public testing::Test {
  protected:
    void SetUp() override {
        report_ = dir_ / "report.xml";
        ASSERT_TRUE(scratch_.open_log());
        g_iFlag = FLAG_UPDATE;
        // read_discovery_report takes no argument and finds the report through this global, while
        // load_discovery_report is handed the path.
        g_XMLDiscoveryReport = report_.string();
    }
    void TearDown() override { reset_run_state(); }

    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loader opens it. An earlier report is overwritten.
    void write_report(const std::string &text) { std::ofstream(report_) << text; }
    // Empties the log by reopening it with "w". Without this, a message logged for one case would
    // still be found when the next case searches the log. The log must already be open, since its
    // stream is the one being reopened.
    void clear_log() {
        pmstflint_fout = freopen((dir_ / "mstflint.log").c_str(), "w", pmstflint_fout);
        ASSERT_NE(pmstflint_fout, nullptr);
    }
    std::string log() const { return scratch_.log(); }

    ScratchDir scratch_{"reportreader", ScratchDir::Enter::No};
    // Bound to what scratch_ returns, so scratch_ has to be declared, and thus constructed, before
    // it.
    const fs::path &dir_ = scratch_.path();
    fs::path report_;
};

// Leaves the root and devices open: a test appends its device elements and then both end tags, or
// leaves something out on purpose.
const char *const HEADER = R"(<?xml version="1.0" encoding="UTF-8"?>
<tarn_rom_discovery version="2.0.0.0">
    <type value="MELLANOX_NIC"/>
    <alt_name value="Ferrowave"/>
    <version value="1.0.0"/>
    <takes_effect value="reboot"/>
    <devices>
)";

// Builds one device whose address is always the given bus with device 00 and function 1, so bus
// "05" means 05:00.1. The offered version stays at 9.9.9 whatever the action says, so the tests
// see the effect of the action text itself. Arguments go in unescaped.
std::string device(const std::string &bus, const std::string &venid, const std::string &type,
                   const std::string &active, const std::string &action,
                   const std::string &psid = "MT_1") {
    return "<device><device_id value=\"" + bus + ":00.1\"/><venid value=\"" + venid +
           "\"/><devid value=\"1003\"/><subvenid value=\"15b3\"/><subdevid value=\"00A1\"/>"
           "<macaddress value=\"00:02:C9:A1:B2:C3\"/><product_id value=\"Card\"/>"
           "<busnumber value=\"" +
           bus +
           "\"/><devicenumber value=\"00\"/>"
           "<funcnumber value=\"1\"/><slotnumber value=\"3\"/><nictype value=\"MELLANOX\"/>"
           "<fw_item><type value=\"" +
           type + "\"/><firmware_id value=\"" + psid +
           "\"/><version value=\"9.9.9\"/><active_version value=\"" + active +
           "\"/><action value=\"" + action +
           "\"/><duration value=\"210\"/>"
           "<message value=\"\"/><shared value=\"no\"/></fw_item></device>\n";
}

// Every stored field of a device, as the design's table names them.
TEST_F(ReportReaderTest, StoresTheFieldsOfEachDevice) {
    write_report(std::string(HEADER) + device("05", "15b3", "ROM", "2.3.0", "upgrade", "MT_A") +
                 device("81", "15B3", "ROM", "1.2.3", "Nothing", "MT_B") +
                 "</devices></tarn_rom_discovery>\n");
    // Starts at a value no load should report, so a count left unset cannot pass.
    int count = -1;
    ASSERT_EQ(load_discovery_report(report_.string(), &count), 0);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(g_ninfo.size(), 2u);
    const nic_info &a = g_ninfo[0];
    EXPECT_EQ(a.pinterfacename, "05:00.1");
    EXPECT_EQ(a.ven_id, 0x15B3) << "lower-case venid read as hex";
    EXPECT_EQ(a.dev_id, 0x1003);
    EXPECT_EQ(a.sub_ven_id, 0x15B3);
    EXPECT_EQ(a.sub_dev_id, 0xA1);
    EXPECT_EQ(a.pcurrent_mac, "00:02:C9:A1:B2:C3");
    // product_id goes into the first catalog name, and slotnumber into pPort.
    EXPECT_EQ(a.pxmlName[0], "Card");
    EXPECT_EQ(a.pPort, "3");
    EXPECT_EQ(a.pbus_info, "05:00.1");
    // The readable active_version "2.3.0" gives NIC_USABLE and the action "upgrade" gives
    // NIC_SELECTED.
    EXPECT_EQ(a.flags, NIC_USABLE | NIC_SELECTED);
    EXPECT_EQ(a.uCurROMmaj, 2u);
    EXPECT_EQ(a.uCurROMmin, 3u);
    EXPECT_EQ(a.uCurROMrel, 0u);
    // firmware_id runs parallel to g_ninfo: the PSID at an index belongs to the row at the same
    // index.
    EXPECT_EQ(firmware_id, (std::vector<std::string>{"MT_A", "MT_B"}));
    EXPECT_EQ(g_ninfo[1].pbus_info, "81:00.1") << "address built whatever the action";
    EXPECT_EQ(g_ninfo[1].flags, NIC_USABLE) << "Nothing does not select";
}

// The two flag bits are set independently: active_version decides NIC_USABLE and action decides
// NIC_SELECTED. That is why "n/a" with "upgrade" expects NIC_SELECTED alone, and version "2.3.0"
// with "Nothing" under a wrong image type expects neither.
TEST_F(ReportReaderTest, ActionsAndInstalledVersions) {
    struct Case {
        const char *type, *active, *action;
        int flags;
        uint32_t major;
        bool wrong_type_logged;
        const char *breaks;
    } cases[] = {
        {"ROM", "2.3.0", "rewrite", NIC_USABLE | NIC_SELECTED, 2, false, "rewrite selects"},
        {"ROM", "2.3.0", "downgrade", NIC_USABLE | NIC_SELECTED, 2, false, "downgrade selects"},
        {"ROM", "2.3.0", "please upgrade", NIC_USABLE, 2, false,
         "the word inside other text does not select"},
        {"ROM", "2.3.0", " upgrade\n", NIC_USABLE | NIC_SELECTED, 2, false,
         "surrounding blanks do not count"},
        {"ROM", "2.3.0", "Upgrade", NIC_USABLE, 2, false, "the search is case-sensitive"},
        {"ROM", "n/a", "upgrade", NIC_SELECTED, 0, false, "n/a leaves the version and bit 0x1"},
        {"RAM", "2.3.0", "Nothing", 0, 0, true, "image type without ROM is refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        clear_log();
        write_report(std::string(HEADER) + device("04", "15B3", c.type, c.active, c.action) +
                     "</devices></tarn_rom_discovery>\n");
        int count = 0;
        ASSERT_EQ(load_discovery_report(report_.string(), &count), 0);
        ASSERT_EQ(count, 1);
        EXPECT_EQ(g_ninfo[0].flags, c.flags);
        EXPECT_EQ(g_ninfo[0].uCurROMmaj, c.major);
        bool logged =
            log().find("read_FW_cur_version: Error Wrong image type\n") != std::string::npos;
        EXPECT_EQ(logged, c.wrong_type_logged);
    }
}

// More devices than the design's 50 rows; an empty-element device counted but
// starting no record; fields after the last device end tag not stored; a
// later attribute of an element replacing the earlier one.
TEST_F(ReportReaderTest, DeviceCountAndStrayFields) {
    std::string text = HEADER;
    // Buses run from "10" to "69", so row 59 has 10 + 59 = 69 and the address 69:00.1.
    for (int i = 0; i < 60; i++)
        text += device(std::to_string(10 + i), "15B3", "ROM", "1.0.0", "Nothing",
                       "MT_" + std::to_string(i));
    text += "<device/>\n";
    text += "</devices><venid value=\"FFFF\"/><firmware_id value=\"STRAY\"/>"
            "<action value=\"upgrade\"/></tarn_rom_discovery>\n";
    write_report(text);
    int count = 0;
    ASSERT_EQ(load_discovery_report(report_.string(), &count), 0);
    ASSERT_EQ(count, 61);
    ASSERT_EQ(g_ninfo.size(), 61u);
    EXPECT_EQ(firmware_id[59], "MT_59");
    EXPECT_EQ(g_ninfo[59].pbus_info, "69:00.1");
    // The empty device has no end tag, so the stray fields land in it.
    EXPECT_EQ(g_ninfo[60].ven_id, 0xFFFF);
    EXPECT_EQ(firmware_id[60], "STRAY");

    // This device has an end tag, so the fields after it belong to no device, unlike those after
    // the empty one above.
    write_report(std::string(HEADER) +
                 "<device><busnumber value=\"01\" other=\"02\"/><devicenumber value=\"00\"/>"
                 "<funcnumber value=\"0\"/><action value=\"Nothing\"/></device>"
                 "</devices><venid value=\"FFFF\"/><action value=\"upgrade\"/>"
                 "</tarn_rom_discovery>\n");
    // The table still holds 61 rows here, and row 0 has vendor 0x15B3. A count of 1 and a vendor
    // of 0 show that the load dropped the old rows instead of writing over them.
    ASSERT_EQ(load_discovery_report(report_.string(), &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(g_ninfo[0].pbus_info, "02:00.0") << "the later attribute replaces";
    EXPECT_EQ(g_ninfo[0].ven_id, 0) << "field after the last device stored";
    EXPECT_EQ(g_ninfo[0].flags, 0) << "action after the last device stored";
}

// Each failure must return 2 and log its own message. A well-formed report without a device counts
// as a failure too, although it parses.
TEST_F(ReportReaderTest, UnreadableReports) {
    struct Case {
        const char *text; // nullptr: no file at all
        const char *line;
        const char *breaks;
    } cases[] = {
        {nullptr, "read_discovery_report: Failed to open ", "missing report"},
        {"<tarn_rom_discovery><devices><device><venid value=\"15B3\"/>",
         "read_discovery_report: Failed to parse ", "report cut in the middle"},
        {"<a><b></a>", "read_discovery_report: Failed to parse ", "mismatched tags"},
        {"<tarn_rom_discovery><devices></devices></tarn_rom_discovery>",
         "read_discovery_report: Error at read_NIC_FW_xml_file\n", "no device element"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        clear_log();
        // Removing the file first makes the nullptr case a missing report; removing a file that is
        // not there is no error.
        fs::remove(report_);
        if (c.text)
            write_report(c.text);
        EXPECT_EQ(read_discovery_report(), 2);
        std::string expected = c.line;
        // A message ending in a blank is followed by the report path and a newline; the others are
        // already complete lines.
        if (expected.back() == ' ')
            expected += report_.string() + "\n";
        // The text between the brackets is not compared, so the level and the message are searched
        // for separately.
        EXPECT_NE(log().find("[ERROR]     ["), std::string::npos);
        EXPECT_NE(log().find("] " + expected), std::string::npos) << log();
        EXPECT_EQ(silent, 2);
    }
}

} // namespace

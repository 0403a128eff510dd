// SPDX-License-Identifier: GPL-2.0-or-later
#include "inventory/catalog.h"

#include "cli/event_log.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "run_state.h"
#include "scratch_dir.h"
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs each test in a fresh working directory holding nic_fw/.
class CatalogTest : public ::testing::Test {
  protected:
    // The reader works on globals as well as its arguments: it counts matches in
    // g_ninfo[nic_count].fw_count, so one blank record at index 0 has to exist before read() is
    // called.
    void SetUp() override {
        fs::create_directories(dir_ / "nic_fw");
        g_ninfo.assign(1, nic_info{});
        nic_count = 0;
        // These are the texts the reader puts in place of the catalog's own subvenid and subdevid.
        // They have to be the "%04X" form of the numbers read() passes to adapter_identity, 0x15b3
        // and 0x0050, or no element could match.
        sub_ven_id_new = "15B3";
        sub_dev_id_new = "0050";
    }
    void TearDown() override { reset_run_state(); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a read can open it. Opening truncates, so a second call in one test replaces the catalog.
    void write_catalog(const std::string &body) {
        std::ofstream(dir_ / "nic_fw" / "NICFWData.xml") << body;
    }
    // Clears fw_count first because the reader appends from that index; without this a second read
    // in one test would add to the first one's entries instead of starting at entry 0.
    int read(std::vector<XMLFW_INFO> &entries, const std::string &psid = "MT_1",
             int *dropped = nullptr) {
        g_ninfo[0].fw_count = 0;
        return read_NIC_FW_xml_file(adapter_identity(0x15b3, 0x1003, 0x15b3, 0x0050, psid), entries,
                                    dropped);
    }

    // Must stay declared before dir_, which is initialised from it; members are initialised in
    // declaration order.
    ScratchDir scratch_{"catalog_test"};
    const fs::path &dir_ = scratch_.path();
};

std::string entry(const std::string &attrs) {
    return "<nic " + attrs + "/>\n";
}
// The subsystem values are unlike the adapter's on purpose: those attributes have to be present,
// but their text is not compared. subdevid stands last because it triggers the identity test, so a
// rom or fwFile added behind it lands on this element's own entry.
const char *const kIdentity =
    R"(venid="15B3" devid="1003" subvenid="ANY" PSID="MT_1" subdevid="X")";

// The adapter's identity is 15B3-1003-15B3-0050-MT_1. A and B both come to that text once their
// subsystem values are replaced; C begins with 15b3 and the comparison is case-sensitive, and D
// ends in MT_2.
TEST_F(CatalogTest, MatchesByVendorDevicePsidWhateverTheSubsystemSays) {
    write_catalog(
        "<c>" +
        entry(std::string(R"(name="A" )") + kIdentity + R"( rom="2.9.1000" fwFile="a.bin")") +
        entry(
            R"(name="B" venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="2.7.1000" fwFile="b.bin")") +
        entry(
            R"(name="C" venid="15b3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="9.9.9" fwFile="c.bin")") +
        entry(
            R"(name="D" venid="15B3" devid="1003" subvenid="1" PSID="MT_2" subdevid="2" rom="9.9.9" fwFile="d.bin")") +
        "</c>");
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    EXPECT_EQ(read(entries), 1);
    ASSERT_EQ(g_ninfo[0].fw_count, 2); // lower-case venid and other PSID never match
    EXPECT_EQ(entries[0].pxmlName, "A");
    EXPECT_EQ(entries[0].pxmlRom, "2.9.1000");
    EXPECT_EQ(entries[0].pxmlFwImage, "a.bin");
    EXPECT_EQ(entries[0].pxmlSubVenId, "15B3"); // the adapter's own, not the catalog's
    EXPECT_EQ(entries[1].pxmlName, "B");
    EXPECT_EQ(entries[1].pxmlFwImage, "b.bin");
}

TEST_F(CatalogTest, ScratchValuesCarryOverAndAttributeOrderDecides) {
    write_catalog(
        std::string("<c>") +
        entry(std::string(R"(name="First" )") + kIdentity + R"( rom="1.0.0" fwFile="one.bin")") +
        // No name: inherits "First". fwFile before subdevid overwrites entry 0's.
        entry(
            R"(fwFile="n/a" venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="2.0.0")") +
        // No subdevid: no test, but its rom goes to the newest entry.
        entry(R"(name="Other" rom="3.0.0")") +
        // PSID after subdevid is not part of this element's identity.
        entry(
            R"(venid="15B3" devid="1003" subvenid="1" subdevid="2" PSID="MT_9" rom="4.0.0" fwFile="four.bin")") +
        "</c>");
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    EXPECT_EQ(read(entries), 1);
    ASSERT_EQ(g_ninfo[0].fw_count, 3);
    EXPECT_EQ(entries[0].pxmlFwImage, "n/a");
    EXPECT_EQ(entries[1].pxmlName, "First");
    // The second element first landed its own 2.0.0 here; the third, which appends nothing, then
    // replaced it with 3.0.0.
    EXPECT_EQ(entries[1].pxmlRom, "3.0.0");
    // An image name goes straight to an entry and is not kept in the scratch record, so the "n/a"
    // read before this entry existed does not reach it.
    EXPECT_FALSE(entries[1].pxmlFwImage.has_value());
    // The third element made no entry, yet its name stayed in the scratch record and the fourth
    // element, which has none, took it over.
    EXPECT_EQ(entries[2].pxmlName, "Other");
    // When the fourth element reached subdevid the scratch record still held MT_1 from the second;
    // MT_9 came too late to change the entry.
    EXPECT_EQ(entries[2].pxmlPSID, "MT_1");
}

// Nothing in this document supplies venid, devid or subvenid, so the scratch record lacks those
// parts when subdevid asks for the test. An identity with an absent part matches no adapter.
TEST_F(CatalogTest, NoMatchAndIdentityBeforeAnyVendorText) {
    write_catalog(R"(<c><nic PSID="MT_1" subdevid="1" rom="1.0.0"/></c>)");
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    EXPECT_EQ(read(entries), 0);
    EXPECT_EQ(g_ninfo[0].fw_count, 0);
}

TEST_F(CatalogTest, MatchesBeyondTheRoomAreDroppedWithTheirValues) {
    std::string body = "<c>";
    for (int i = 0; i < 3; i++)
        body +=
            entry(std::string("name=\"N") + std::to_string(i) + "\" " + kIdentity + " rom=\"1.0." +
                  std::to_string(i) + "\" fwFile=\"f" + std::to_string(i) + "\"");
    write_catalog(body + "</c>");
    // The vector's size is the room, so N0 is appended and N1 and N2 are dropped. If the rest of a
    // dropped element were still read, its rom would go to the newest entry and turn 1.0.0 into
    // 1.0.2.
    std::vector<XMLFW_INFO> entries(1);
    int dropped = 0;
    EXPECT_EQ(read(entries, "MT_1", &dropped), 1);
    EXPECT_EQ(g_ninfo[0].fw_count, 1);
    EXPECT_EQ(dropped, 2);
    EXPECT_EQ(entries[0].pxmlRom, "1.0.0"); // not overwritten by the dropped matches
    EXPECT_EQ(entries[0].pxmlFwImage, "f0");
}

TEST_F(CatalogTest, ParseErrorKeepsEarlierEntriesAndIsLogged) {
    // Enough text before the error that the reader delivers the entry first.
    std::string filler;
    // The filler's vendor and device are 0000, so it adds no entry and fw_count stays 1 however
    // much of it is read.
    for (int i = 0; i < 500; i++)
        filler +=
            entry(R"(name="filler" venid="0000" devid="0000" subvenid="0" PSID="X" subdevid="0")");
    // An attribute without a quoted value is not well-formed XML, so parsing stops at the broken
    // element.
    write_catalog("<c>" +
                  entry(std::string(R"(name="A" )") + kIdentity + R"( rom="1.0.0" fwFile="a")") +
                  filler + "<broken attr=></c>");
    ASSERT_TRUE(scratch_.open_log());
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    EXPECT_EQ(read(entries), 1);
    EXPECT_EQ(g_ninfo[0].fw_count, 1);
    std::string log = scratch_.log();
    // rfind with start position 0 can only match at the very beginning, which makes this a prefix
    // test. What stands between the brackets is left unchecked.
    EXPECT_EQ(log.rfind("[ERROR]     [", 0), 0u) << log;
    EXPECT_NE(
        log.find(
            "] Error while parsing nic_fw/NICFWData.xml; entries after the error are ignored\n"),
        std::string::npos)
        << log;
}

// An attribute is the reader's only under its exact name: each of the eight,
// written in another case, one character short or long, or with a namespace
// prefix, is passed over as any other name. The element otherwise matches.
TEST_F(CatalogTest, NearMissAttributeNamesArePassedOver) {
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"name", "A"},    {"venid", "15B3"}, {"devid", "1003"},   {"subvenid", "1"},
        {"PSID", "MT_1"}, {"subdevid", "2"}, {"rom", "2.9.1000"}, {"fwFile", "a.bin"}};
    // Builds one matching element in which the attribute at index replaced is written under the
    // name as; an index equal to attributes.size() replaces none. The root declares the prefix x,
    // so that a name such as "x:rom" is valid with namespaces too.
    auto element = [&](size_t replaced, const std::string &as) {
        std::string attrs;
        for (size_t i = 0; i < attributes.size(); i++)
            attrs +=
                (i == replaced ? as : attributes[i].first) + "=\"" + attributes[i].second + "\" ";
        return "<c xmlns:x=\"urn:x\">" + entry(attrs) + "</c>";
    };
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    // The exact names: every value taken.
    write_catalog(element(attributes.size(), ""));
    ASSERT_EQ(read(entries), 1);
    ASSERT_EQ(g_ninfo[0].fw_count, 1);
    EXPECT_EQ(entries[0].pxmlName, "A");
    EXPECT_EQ(entries[0].pxmlRom, "2.9.1000");
    EXPECT_EQ(entries[0].pxmlFwImage, "a.bin");
    for (size_t i = 0; i < attributes.size(); i++) {
        const std::string &name = attributes[i].first;
        std::string other_case = name;
        other_case[0] = static_cast<char>(isupper(name[0]) ? tolower(name[0]) : toupper(name[0]));
        // For "rom" the four spellings are "Rom", "ro", "romx" and "x:rom".
        for (const std::string &near :
             {other_case, name.substr(0, name.size() - 1), name + "x", "x:" + name}) {
            SCOPED_TRACE(near);
            // Blank entries are needed on each round, or a value left from the round before would
            // hide one that was not taken.
            entries.assign(MAX_FW_ENTRIES, XMLFW_INFO{});
            write_catalog(element(i, near));
            read(entries);
            // These three are not part of the identity, so the element still matches and just the
            // misspelled field stays absent. Without a subdevid, by contrast, no identity is
            // tested at all.
            if (name == "name" || name == "rom" || name == "fwFile") {
                ASSERT_EQ(g_ninfo[0].fw_count, 1);
                EXPECT_EQ(entries[0].pxmlName.has_value(), name != "name");
                EXPECT_EQ(entries[0].pxmlRom.has_value(), name != "rom");
                EXPECT_EQ(entries[0].pxmlFwImage.has_value(), name != "fwFile");
            } else {
                // An identity part missing: the element is nobody's.
                EXPECT_EQ(g_ninfo[0].fw_count, 0);
            }
        }
    }
}

// The fixture makes nic_fw but no catalog in it. EXPECT_EXIT runs the read in a child process, so
// the exit with status 1 does not end the test program.
TEST_F(CatalogTest, MissingCatalogEndsTheProcess) {
    std::vector<XMLFW_INFO> entries(MAX_FW_ENTRIES);
    EXPECT_EXIT(read(entries), ::testing::ExitedWithCode(1), "");
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_writer.h"

#include <gtest/gtest.h>

#include "run_state.h"
#include "scratch_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "cli/event_log.h"
#include "cli/flags.h"
#include "inventory/nic_table.h"
#include "report/fw_item.h"

namespace fs = std::filesystem;

namespace {

// Puts inventory records into g_ninfo and g_nNics, runs the report writer over them and checks the
// saved file as exact text or as a tree parsed back by libxml2, along with the log and what is
// left in the directory. The choice of version and action, the address split and the completeness
// check that comes before a save are also called directly with tables of cases. The table and
// g_XMLDiscoveryReport must be set before xml_discovery_report runs, since it takes no arguments.
// The fixture sets the path and resets the run state after each test.
struct Version {
    uint32_t major, minor, release;
};

// A usable record as the inventory leaves it: no MAC text, no slot text.
nic_info usable_nic(const std::string &address, const std::string &psid, Version installed,
                    const std::vector<Version> &catalog, const std::string &product = "") {
    nic_info nic;
    nic.pinterfacename = address;
    // device_id is written from pinterfacename, but the bus, device and function parts are cut
    // from pbus_info, so both need the address.
    nic.pbus_info = address;
    nic.ven_id = 0x15b3;
    nic.dev_id = 0x1003;
    nic.sub_ven_id = 0x15b3;
    // The ids are numbers here and become four upper-case hex digits in the report: 0xa1 is
    // written as 00A1.
    nic.sub_dev_id = 0xa1;
    nic.psid = psid;
    nic.uCurROMmaj = installed.major;
    nic.uCurROMmin = installed.minor;
    nic.uCurROMrel = installed.release;
    // Entry i of the catalog is spread over parallel arrays at the same index. They are written by
    // index, so a catalog has to fit the room a new nic_info has.
    for (size_t i = 0; i < catalog.size(); i++) {
        nic.uFwROMmaj[i] = catalog[i].major;
        nic.uFwROMmin[i] = catalog[i].minor;
        nic.uFwROMrel[i] = catalog[i].release;
        // The report takes product_id from entry 0 alone, so a record with an empty catalog has an
        // empty product_id whatever product was passed.
        nic.pxmlName[i] = product;
        nic.pxmlFwImage[i] = "image" + std::to_string(i) + ".bin";
    }
    nic.fw_count = static_cast<int>(catalog.size());
    // The writer skips a record without this bit.
    nic.flags = NIC_USABLE;
    return nic;
}

// Lets a unique_ptr free the whole tree. Node pointers taken from a document are valid only while
// its Doc holds it.
struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The element children of node.
std::vector<xmlNodePtr> children(xmlNodePtr node) {
    // The parser keeps the indentation as text nodes between the elements. Leaving them out makes
    // an index count elements, so that [12] of a device is its fw_item. The node must not be null.
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
    return out;
}

std::string name_of(xmlNodePtr node) {
    return reinterpret_cast<const char *>(node->name);
}

std::string attribute(xmlNodePtr node, const char *name) {
    // xmlGetProp returns a copy that the caller has to free, so the text is taken over into out
    // first. A missing attribute reads as "<absent>", which keeps it apart from an empty value.
    xmlChar *v = xmlGetProp(node, BAD_CAST name);
    std::string out = v ? reinterpret_cast<const char *>(v) : "<absent>";
    xmlFree(v);
    return out;
}

// "name=value" for every child: the order and the values in one text.
std::string value_list(xmlNodePtr node) {
    // fw_item is left out because it carries children instead of a value; a test passes it to this
    // function separately.
    std::string out;
    for (xmlNodePtr c : children(node))
        if (name_of(c) != "fw_item")
            out += name_of(c) + "=" + attribute(c, "value") + ";";
    return out;
}

// Gives a test a scratch directory with an open log and a report path in it, and keeps the last
// parsed report alive for the node pointers the test holds.
class ReportWriterTest : public testing::Test {
  protected:
    void SetUp() override {
        report_ = dir_ / "nicdiscovery.xml";
        g_XMLDiscoveryReport = report_.string();
        log_path_ = dir_ / "mstflint.log";
        ASSERT_TRUE(scratch_.open_log());
        g_iFlag = FLAG_DISCOVER;
    }
    void TearDown() override { reset_run_state(); }

    // Keeps the count equal to the number of rows. The writer goes up to the smaller of the two,
    // so an old, lower count would silently drop devices.
    void set_table(std::vector<nic_info> table) {
        g_ninfo = std::move(table);
        g_nNics = static_cast<int32_t>(g_ninfo.size());
    }

    // Writes the report and parses it; the devices element.
    xmlNodePtr write_and_parse() {
        // EXPECT is used because gtest's ASSERT macros need a function returning void; failure is
        // passed on as nullptr, which the caller asserts on. The node returned belongs to doc_ and
        // is gone after the next call.
        EXPECT_EQ(xml_discovery_report(), 0);
        doc_.reset(xmlReadFile(report_.c_str(), nullptr, 0));
        EXPECT_NE(doc_, nullptr);
        if (!doc_)
            return nullptr;
        std::vector<xmlNodePtr> top = children(xmlDocGetRootElement(doc_.get()));
        EXPECT_EQ(top.size(), 5u);
        // The root has four header elements and then devices, at index 4.
        return top.size() == 5 ? top[4] : nullptr;
    }

    // Lists names that start with the report's name and a further dot, so the report itself does
    // not count. An empty list after a run means nothing was left beside it.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        for (const auto &e : fs::directory_iterator(dir_))
            if (e.path().filename().string().rfind("nicdiscovery.xml.", 0) == 0)
                out.push_back(e.path().filename().string());
        return out;
    }

    ScratchDir scratch_{"reportwriter", ScratchDir::Enter::No};
    // Bound to what scratch_ returns, so scratch_ must stay declared before it.
    const fs::path &dir_ = scratch_.path();
    fs::path report_, log_path_;
    Doc doc_;
};

// The whole file for one adapter, byte for byte: declaration, indentation by
// four blanks, empty-element tags, every element, attribute and value in order.
TEST_F(ReportWriterTest, ExactTextForOneAdapter) {
    // With 2.3.0 installed, the older 2.2.0 is passed over and the newer 2.3.5 gives both the
    // version value and the action "upgrade".
    set_table({usable_nic("04:00.0", "MT_1090120019", {2, 3, 0}, {{2, 2, 0}, {2, 3, 5}},
                          "Dual-port 56Gb VPI adapter")});
    ASSERT_EQ(xml_discovery_report(), 0);
    const std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<tarn_rom_discovery version="2.0.0.0">
    <type value="MELLANOX_NIC"/>
    <alt_name value="Ferrowave"/>
    <version value="1.0.0"/>
    <takes_effect value="reboot"/>
    <devices>
        <device>
            <device_id value="04:00.0"/>
            <venid value="15B3"/>
            <devid value="1003"/>
            <subvenid value="15B3"/>
            <subdevid value="00A1"/>
            <macaddress value=""/>
            <product_id value="Dual-port 56Gb VPI adapter"/>
            <busnumber value="04"/>
            <devicenumber value="00"/>
            <funcnumber value="0"/>
            <slotnumber value=""/>
            <nictype value="MELLANOX"/>
            <fw_item>
                <type value="ROM"/>
                <firmware_id value="MT_1090120019"/>
                <version value="2.3.5"/>
                <active_version value="2.3.0"/>
                <action value="upgrade"/>
                <duration value="210"/>
                <message value=""/>
                <shared value="no"/>
            </fw_item>
        </device>
    </devices>
</tarn_rom_discovery>
)";
    EXPECT_EQ(read_text(report_), expected);
    EXPECT_TRUE(temp_files().empty());
}

// Only usable records get a device, in table order; the address parts come
// from pbus_info; absent texts are written as empty values, not left out.
TEST_F(ReportWriterTest, DevicesOfUsableRecordsInTableOrder) {
    nic_info other; // not a vendor port: flags 0
    nic_info unqueried;
    unqueried.pbus_info = "06:00.0";
    unqueried.psid = "MT_X"; // PSID known, version not: still not usable
    nic_info no_catalog = usable_nic("81:00.0", "MT_2", {1, 2, 3}, {});
    no_catalog.pcurrent_mac = "00:02:C9:A1:B2:C3";
    no_catalog.pPort = "Slot 3";
    // A value of two hex digits shows the padding: 0xb3 must come out as 00B3.
    no_catalog.ven_id = 0xb3;
    // Rows 1 and 3 are usable, so they become devices 0 and 1 of the report.
    set_table({other, usable_nic("05:00.1", "MT_1", {2, 3, 0}, {{2, 3, 0}}, "Card A"), unqueried,
               no_catalog});

    xmlNodePtr devices = write_and_parse();
    ASSERT_NE(devices, nullptr);
    std::vector<xmlNodePtr> device = children(devices);
    ASSERT_EQ(device.size(), 2u);
    EXPECT_EQ(value_list(device[0]),
              "device_id=05:00.1;venid=15B3;devid=1003;subvenid=15B3;subdevid=00A1;"
              "macaddress=;product_id=Card A;busnumber=05;devicenumber=00;funcnumber=1;"
              "slotnumber=;nictype=MELLANOX;");
    EXPECT_EQ(value_list(device[1]),
              "device_id=81:00.0;venid=00B3;devid=1003;subvenid=15B3;subdevid=00A1;"
              "macaddress=00:02:C9:A1:B2:C3;product_id=;busnumber=81;devicenumber=00;"
              "funcnumber=0;slotnumber=Slot 3;nictype=MELLANOX;");
    std::vector<xmlNodePtr> item = children(device[1]);
    // Twelve values, then the firmware item at index 12.
    ASSERT_EQ(item.size(), 13u);
    EXPECT_EQ(name_of(item[12]), "fw_item");
    // No catalog entry: empty version, action "Nothing".
    EXPECT_EQ(value_list(item[12]),
              "type=ROM;firmware_id=MT_2;version=;active_version=1.2.3;action=Nothing;"
              "duration=210;message=;shared=no;");
}

// The action compares triples, and the version value names the greatest
// version by the same number-by-number order.
TEST_F(ReportWriterTest, VersionAndActionRules) {
    // Versions compare number by number, major first. 2.10.5 beats 2.9.100 because 10 is greater
    // than 9 and the release is then not looked at; compared as text, or with the digits run
    // together as 2105 and 29100, the order would be the reverse.
    struct Case {
        Version installed;
        std::vector<Version> catalog;
        const char *version;
        const char *action;
        const char *breaks;
    } cases[] = {
        {{2, 3, 0}, {{2, 2, 0}, {2, 3, 5}}, "2.3.5", "upgrade", "a newer entry after an older one"},
        {{2, 3, 5}, {{2, 3, 5}, {2, 4, 0}}, "2.4.0", "upgrade", "newer wins over an equal first"},
        {{2, 3, 5}, {{2, 4, 0}, {2, 3, 5}}, "2.4.0", "upgrade", "newer wins over an equal last"},
        {{2, 3, 5}, {{2, 3, 5}}, "2.3.5", "rewrite", "equal triple"},
        {{2, 3, 5}, {{2, 3, 0}, {2, 2, 9}}, "2.3.0", "downgrade", "all entries older"},
        {{3, 0, 0}, {{2, 9, 9}}, "2.9.9", "downgrade", "major decides before minor and release"},
        {{2, 10, 0},
         {{2, 10, 5}, {2, 9, 100}},
         "2.10.5",
         "upgrade",
         "widths cross: the version names the entry that made the action upgrade"},
        {{2, 40, 5030},
         {{2, 42, 5000}, {2, 9, 1000}},
         "2.42.5000",
         "upgrade",
         "an upgrade never names an older version"},
        {{2, 3, 0}, {}, "", "Nothing", "no catalog entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        set_table({usable_nic("04:00.0", "MT_1", c.installed, c.catalog)});
        std::string version, action;
        // Both functions get row 0 and are called apart, without writing a report. They have to
        // agree: a version newer than the installed one goes with "upgrade", an equal one with
        // "rewrite", an older one with "downgrade", and no catalog gives an empty version with
        // "Nothing".
        build_XML_FW_item_version("ROM", version, 0);
        recommend_XML_FW_action("ROM", action, 0);
        EXPECT_EQ(version, c.version);
        EXPECT_EQ(action, c.action);
    }
}

// The split cuts the text and checks nothing. In "05:00.1" the colon is at 2 and the dot at 5,
// which gives "05", "00" and "1". The dot is searched for after the colon, so "05.1:00" keeps
// "05.1" as its bus and has no function.
TEST(SplitBusAddress, Table) {
    struct Case {
        std::optional<std::string> in;
        const char *bus, *device, *function;
        const char *breaks;
    } cases[] = {
        {"05:00.1", "05", "00", "1", "the three parts"},
        {"81:1f.7", "81", "1f", "7", "hex letters kept as written"},
        {std::nullopt, "", "", "", "absent address"},
        {"", "", "", "", "empty address"},
        {"05", "05", "", "", "no colon: only a bus part"},
        {"05:00", "05", "00", "", "no dot: no function part"},
        {"05.1:00", "05.1", "00", "", "a dot before the colon belongs to the bus"},
    };
    for (const Case &c : cases) {
        BusParts p = split_bus_address(c.in);
        EXPECT_EQ(p.bus, c.bus) << c.breaks;
        EXPECT_EQ(p.device, c.device) << c.breaks;
        EXPECT_EQ(p.function, c.function) << c.breaks;
    }
}

// Two successful runs replace the file; the report gets the permissions of
// any new file, not mkstemp's private ones.
TEST_F(ReportWriterTest, SecondRunReplacesTheFile) {
    // A fixed mask makes the expected mode independent of the caller's: 0666 without 022 is 0644.
    // The mask belongs to the whole process, so the old one is put back after the two runs.
    mode_t old_mask = umask(022);
    set_table({usable_nic("04:00.0", "MT_FIRST", {1, 0, 0}, {})});
    ASSERT_EQ(xml_discovery_report(), 0);
    set_table({usable_nic("04:00.0", "MT_SECOND", {1, 0, 0}, {})});
    ASSERT_EQ(xml_discovery_report(), 0);
    umask(old_mask);

    std::string text = read_text(report_);
    EXPECT_EQ(text.find("MT_FIRST"), std::string::npos);
    EXPECT_NE(text.find("MT_SECOND"), std::string::npos);
    // The first and last declaration being at the same position means there is just one.
    EXPECT_EQ(text.find("<?xml"), text.rfind("<?xml")) << "appended instead of replaced";
    struct stat st {};
    ASSERT_EQ(stat(report_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(temp_files().empty());
}

// A PSID the flash tool printed with bytes XML cannot carry would end the
// writer's tree at that value and lose the rest of the report: it is written
// with "?" in their place, and every device is complete.
TEST_F(ReportWriterTest, ValuesXmlCannotHoldAreReplaced) {
    // 0xFF and 0xFE cannot occur in UTF-8 and 0x01 is a control character XML 1.0 does not allow,
    // so each becomes one "?". C3 A9 is a valid two-byte character and stays. The second adapter
    // is there to show that the tree goes on past the bad value.
    set_table({usable_nic("04:00.0", "MT_\xFF\xFEx\x01\xC3\xA9", {2, 3, 0}, {}),
               usable_nic("05:00.0", "MT_2", {2, 3, 0}, {})});
    xmlNodePtr devices = write_and_parse();
    ASSERT_NE(devices, nullptr);
    std::vector<xmlNodePtr> list = children(devices);
    ASSERT_EQ(list.size(), 2u);
    // Element 12 of the device is fw_item, and its element 1 is firmware_id.
    EXPECT_EQ(attribute(children(children(list[0])[12])[1], "value"), "MT_??x?\xC3\xA9");
    EXPECT_EQ(attribute(children(children(list[1])[12])[1], "value"), "MT_2");
    EXPECT_NE(read_text(log_path_).find("[WARNING]  "), std::string::npos);
    EXPECT_NE(read_text(log_path_).find(
                  "] Report element firmware_id: characters XML cannot hold were written as ?\n"),
              std::string::npos);
}

TEST(ReportComplete, Table) {
    // The check looks at element counts and a few names, not at values, so elements without
    // attributes are enough.
    const std::string device = "<device><device_id/><venid/><devid/><subvenid/><subdevid/>"
                               "<macaddress/><product_id/><busnumber/><devicenumber/>"
                               "<funcnumber/><slotnumber/><nictype/><fw_item><type/>"
                               "<firmware_id/><version/><active_version/><action/><duration/>"
                               "<message/><shared/></fw_item></device>";
    auto report = [](const std::string &devices) {
        return "<tarn_rom_discovery><type/><alt_name/><version/><takes_effect/><devices>" +
               devices + "</devices></tarn_rom_discovery>";
    };
    // Cuts inside the firmware item and closes the tags again. The device still has its 13
    // children, but fw_item has one of its eight, so just the innermost count can catch it.
    std::string cut = device.substr(0, device.find("<firmware_id/>")) + "</fw_item></device>";
    struct Case {
        std::string xml;
        int devices;
        bool complete;
        const char *breaks;
    } cases[] = {
        {report(device + device), 2, true, "two whole devices"},
        {report(""), 0, true, "no device"},
        {report(device), 2, false, "a device short: the tree ended early"},
        {report(device + cut), 2, false, "the firmware item of the last device cut"},
        {"<tarn_rom_discovery><type/></tarn_rom_discovery>", 0, false, "header cut"},
    };
    for (const Case &c : cases) {
        Doc doc(xmlReadMemory(c.xml.data(), static_cast<int>(c.xml.size()), "r.xml", nullptr, 0));
        // The incomplete cases are well-formed XML too, so a null document here is a mistake in
        // the test text and not a verdict of report_complete.
        ASSERT_NE(doc, nullptr) << c.breaks;
        EXPECT_EQ(report_complete(doc.get(), c.devices), c.complete) << c.breaks;
    }
    EXPECT_FALSE(report_complete(nullptr, 0)) << "no document";
}

// A save that cannot complete is an error, leaves no temporary file and does
// not touch what stands at the target.
TEST_F(ReportWriterTest, FailedSaveIsAnErrorAndLeavesTargetAlone) {
    // One usable record gives a complete tree, so the run gets as far as the save and fails there.
    set_table({usable_nic("04:00.0", "MT_1", {1, 0, 0}, {})});
    struct Case {
        fs::path target;
        const char *breaks;
    } cases[] = {
        {dir_ / "missing" / "report.xml", "directory of the target missing"},
        {dir_ / "occupied", "a directory stands at the target: the rename fails"},
    };
    fs::create_directory(dir_ / "occupied");
    // Something inside the directory shows afterwards that the failed save neither replaced nor
    // emptied it.
    fs::create_directory(dir_ / "occupied" / "keep");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        g_XMLDiscoveryReport = c.target.string();
        EXPECT_NE(xml_discovery_report(), 0);
        std::string log = read_text(log_path_);
        EXPECT_NE(log.find("[ERROR]     ["), std::string::npos);
        EXPECT_NE(log.find("] xml_discovery_report: "), std::string::npos);
        // The log is not cleared between the cases; the target path ties a message to its own
        // case.
        EXPECT_NE(log.find(c.target.string()), std::string::npos);
    }
    EXPECT_TRUE(fs::is_directory(dir_ / "occupied" / "keep"));
    // The full listing is compared, which rules out a leftover temporary file under any name as
    // well as a newly created "missing" directory. It is sorted because directory iteration has no
    // fixed order.
    std::vector<std::string> left;
    for (const auto &e : fs::directory_iterator(dir_))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"mstflint.log", "occupied"}));
}

} // namespace

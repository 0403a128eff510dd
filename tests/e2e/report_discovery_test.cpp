// SPDX-License-Identifier: GPL-2.0-or-later
// The discovery report writer, option -d, on simulated servers.
#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

// The whole file for one adapter, byte for byte.
TEST(ReportDiscovery, ExactReportForOneAdapter) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "MT_1090120019"));
    // The older entry stands first and is below the running 2.3.0, so a writer that took the first
    // match would report 2.2.0 as a downgrade. The expected 2.3.5 with "upgrade" holds only if
    // both entries for the PSID are compared.
    s.write_catalog(catalog({entry("MT_1090120019", "2.2.0", "fw-old.bin"),
                             entry("MT_1090120019", "2.3.5", "fw-new.bin")}));
    RunResult r = s.run({"-d"});

    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    // Compared as raw text because parse_report drops indentation and ignores the values above the
    // devices element. This is the check in these tests that pins the declaration, the header
    // values, the layout and the final newline.
    EXPECT_EQ(s.file("nicdiscovery.xml"), R"(<?xml version="1.0" encoding="UTF-8"?>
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
            <subdevid value="0050"/>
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
)");
    // Only queries: nothing is burnt in this mode, and the gate keeps the
    // inventory's console lines back.
    EXPECT_TRUE(s.burn_calls().empty());
    EXPECT_EQ(s.query_calls().size(), 1u);
    EXPECT_EQ(r.out.find("List of Network Adapters"), std::string::npos) << r.out;
    EXPECT_TRUE(log_texts(s, "[ERROR]    ").empty()) << s.log();
    // The prefix ends in a dot, so the finished nicdiscovery.xml does not match it and only names
    // that go on after the dot do.
    EXPECT_TRUE(entries_starting(s, "nicdiscovery.xml.").empty()) << "temporary file left";
}

// One device per usable vendor port, in address order, with the action and
// version rules at their edges. Other vendors and unqueried ports get none.
TEST(ReportDiscovery, DevicesAndActionsOfAServer) {
    // Eight functions go in and six devices come out: 07:00.0 belongs to another vendor and
    // 0a:00.0 fails its query.
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.1", "2.3.5", "P_RW") +
                      adapter("06:00.0", "2.3.5", "P_DOWN") + "07:00.0 1ff0 1572 0200 1ff0 0001\n" +
                      adapter("08:00.0", "3.0.0", "P_MAJ") + adapter("09:00.0", "2.10.0", "P_KEY") +
                      adapter("0a:00.0", "2.3.0", "P_FAIL", "query=fail") +
                      adapter("0b:00.0", "1.0.0", "P_NONE"));
    // P_UP lists its best entry last, P_DOWN and P_KEY list theirs first, so no rule based on
    // position passes. In P_KEY a text comparison would put 2.9.100 above 2.10.5, because '9'
    // sorts after '1'. P_FAIL has an entry, so its absence from the report comes from the query
    // alone; P_NONE has no entry on purpose.
    s.write_catalog(catalog({
        entry("P_UP", "2.2.0", "up-a.bin", "Up"),
        entry("P_UP", "2.3.5", "up-b.bin", "Up"),
        entry("P_RW", "2.3.5", "rw.bin", "Rw"),
        entry("P_DOWN", "2.3.0", "down-a.bin", "Down"),
        entry("P_DOWN", "2.2.9", "down-b.bin", "Down"),
        entry("P_MAJ", "2.9.9", "maj.bin", "Maj"),
        entry("P_KEY", "2.10.5", "key-a.bin", "Key"),
        entry("P_KEY", "2.9.100", "key-b.bin", "Key"),
        entry("P_FAIL", "2.9.9", "fail.bin", "Fail"),
    }));
    // -d names no diagnostics file: the failed query's goes with the server.
    RunOptions options;
    options.tmpdir = s.own_tmpdir();
    RunResult r = s.run_with({"-d"}, options);
    // The report is written, without the port that could not be queried, and
    // the run says it is incomplete.
    ASSERT_EQ(r.exit_code, 2) << r.out << r.err;
    // The whole of standard error is compared, so an extra line fails the test too, for instance
    // one about the missing entry for 0b:00.0.
    EXPECT_EQ(r.err, "runpak: exit status 2: could not query 0a:00.0: \"-E- Cannot open Device: "
                     "0a:00.0. No such device or address.\"\n");
    EXPECT_TRUE(logged(s, "[ERROR]    ",
                       "Could not query interface 0a:00.0: no usable FW Version and PSID in the "
                       "flash tool's answer; its first line: \"-E- Cannot open Device: 0a:00.0. "
                       "No such device or address.\"\n"))
        << s.log();

    std::vector<ReportDevice> d = parse_report(s.file("nicdiscovery.xml"));
    // Must stop the test on a mismatch: the loop below indexes d by the rows of expected and would
    // read past its end if devices were missing.
    ASSERT_EQ(d.size(), 6u) << s.file("nicdiscovery.xml");
    struct Expect {
        // The rows follow the report's order, since row i is compared with device i. The product
        // is the fourth argument of entry() in the catalog, so a port without an entry expects it
        // empty, as it does the version.
        const char *addr, *product, *psid, *version, *active, *action, *breaks;
    } expected[] = {
        {"04:00.0", "Up", "P_UP", "2.3.5", "2.3.0", "upgrade", "a newer entry"},
        {"05:00.1", "Rw", "P_RW", "2.3.5", "2.3.5", "rewrite",
         "function 1: busnumber 05, devicenumber 00, funcnumber 1; an equal entry"},
        {"06:00.0", "Down", "P_DOWN", "2.3.0", "2.3.5", "downgrade", "only older entries"},
        {"08:00.0", "Maj", "P_MAJ", "2.9.9", "3.0.0", "downgrade", "the major decides"},
        {"09:00.0", "Key", "P_KEY", "2.10.5", "2.10.0", "upgrade",
         "widths cross: version and action both number by number"},
        {"0b:00.0", "", "P_NONE", "", "1.0.0", "Nothing", "no catalog entry"},
    };
    for (size_t i = 0; i < std::size(expected); i++) {
        const Expect &e = expected[i];
        SCOPED_TRACE(e.breaks);
        // The bus, device and function numbers are cut out of the address by device_fields:
        // 05:00.1 gives 05, 00 and 1.
        EXPECT_EQ(d[i].fields, device_fields(e.addr, e.product));
        EXPECT_EQ(d[i].fw_item, fw_item(e.psid, e.version, e.active, e.action));
    }
    // A missing catalog entry is logged as an error, yet the port keeps its place in the report
    // with the action "Nothing".
    EXPECT_TRUE(logged(s, "[ERROR]    ", "For 0b:00.0 no matching firmware file in XML\n"))
        << s.log();
}

// Status 1 goes with the warning that nothing was discovered. Status 2 means a vendor port is
// there but its query failed, so the warning must be absent.
TEST(ReportDiscovery, NoReportWithoutUsableVendorPort) {
    struct Case {
        std::string server;
        int status;
        bool warning;
        const char *breaks;
    } cases[] = {
        {"07:00.0 1ff0 1572 0200 1ff0 0001\n", 1, true, "no vendor port at all"},
        {"", 1, true, "no network adapter at all"},
        {adapter("04:00.0", "2.3.0", "P", "query=fail"), 2, false, "no port could be queried"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(c.server);
        // P is listed with a newer version, so in the failed query case the catalog cannot be the
        // reason for the missing report.
        s.write_catalog(catalog({entry("P", "2.9.9", "p.bin")}));
        RunOptions options;
        options.tmpdir = s.own_tmpdir();
        RunResult r = s.run_with({"-d"}, options);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_FALSE(s.exists("nicdiscovery.xml"));
        // Without a trailing dot the prefix covers both the report and a temporary file left
        // beside it.
        EXPECT_TRUE(entries_starting(s, "nicdiscovery.xml").empty());
        // Comparing with the flag also checks that the warning is not logged when c.warning is
        // false.
        EXPECT_EQ(logged(s, "[WARNING]  ", "No Mellanox NICs discovered\n"), c.warning) << s.log();
    }
}

// A report that cannot be saved fails the run and leaves every existing
// report alone; a named report is written where it is named.
TEST(ReportDiscovery, ReportPathOnTheCommandLine) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "MT_1"));
    s.write_catalog(catalog({entry("MT_1", "2.3.5", "fw.bin")}));
    // The text is not XML and no run would produce it, so any write to the default name shows up
    // in the comparisons below.
    s.write_file("nicdiscovery.xml", "previous report\n");

    // The directory does not exist, and the run must not create it to make room for the report.
    RunResult r = s.run({"-d", "missing/report.xml"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_EQ(s.file("nicdiscovery.xml"), "previous report\n");
    EXPECT_FALSE(s.exists("missing"));
    std::vector<std::string> errors = log_texts(s, "[ERROR]    ");
    // Exactly one error is expected, and the test stops here otherwise because errors[0] is read
    // next.
    ASSERT_EQ(errors.size(), 1u) << s.log();
    EXPECT_NE(errors[0].find("xml_discovery_report: "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find("missing/report.xml"), std::string::npos) << errors[0];

    r = s.run({"-d", "named.xml"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(parse_report(s.file("named.xml")).size(), 1u);
    // Checked again after a successful run: naming a report replaces the default name and does not
    // add a second copy there.
    EXPECT_EQ(s.file("nicdiscovery.xml"), "previous report\n");

    // A second run replaces the file with the server as it is now.
    s.describe(adapter("04:00.0", "2.3.5", "MT_1"));
    // The catalog is unchanged and the board now runs 2.3.5, so the same entry turns from
    // "upgrade" into "rewrite". A stale file would still show 2.3.0 as active, and one that had
    // been appended to would have two root elements and not parse.
    r = s.run({"-d", "named.xml"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::vector<ReportDevice> d = parse_report(s.file("named.xml"));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].fw_item, fw_item("MT_1", "2.3.5", "2.3.5", "rewrite"));
    EXPECT_TRUE(entries_starting(s, "named.xml.").empty());
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// What is burnt is what was asked for: the report file named on the command
// line, the action word, the version the report names, image names that
// stay inside nic_fw/, and the version order of the upgrade run.
#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// One adapter at 04:00.0 (P_A, 2.3.0) and one at 05:00.0 (P_B, 2.3.0); the
// catalog lists an older image of P_A before the newer one.
void two_adapters(SimulatedServer &s, const std::string &a_file = "a.bin") {
    // Callers start from an empty server description, and this call supplies both adapters. They
    // share a version but not a PSID, so a burn call shows by its address and image which device
    // was served.
    s.describe(adapter("04:00.0", "2.3.0", "P_A") + adapter("05:00.0", "2.3.0", "P_B"));
    // Only the catalog's name for P_A 2.3.5 follows a_file. The image itself is stored as a.bin
    // below whatever that name is, so a row with a bad name changes nothing but the catalog text.
    s.write_catalog(catalog({entry("P_A", "2.3.1", "a-old.bin"), entry("P_A", "2.3.5", a_file),
                             entry("P_B", "2.3.5", "b.bin")}));
    s.add_image("a-old.bin", "P_A", "2.3.1");
    s.add_image("a.bin", "P_A", "2.3.5");
    s.add_image("b.bin", "P_B", "2.3.5");
}

// The default 2.3.5 is the newer P_A entry and the only P_B entry. A row that leaves the version
// out thus asks for the image of that version, whereas an empty string names no version at all.
std::string device(const std::string &addr, const std::string &psid, const std::string &action,
                   const std::string &version = "2.3.5") {
    return report_device_at(addr, psid, action, "", version);
}

// A report glued to -u is that report, not ./nicdiscovery.xml.
TEST(BurnPlan, ReportGluedToItsOption) {
    struct Case {
        std::vector<std::string> args;
        const char *breaks;
    } cases[] = {
        {{"-uasked.xml"}, "-uFILE"},
        {{"-suasked.xml"}, "-suFILE"},
        {{"-s", "-uasked.xml"}, "-s -uFILE: the second word is no report name"},
        {{"-u", "asked.xml"}, "-u FILE, as before"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapters(s);
        // The two reports ask for different adapters, so the burn itself shows which file was
        // read: 05:00.0 with b.bin means asked.xml, 04:00.0 would mean the default
        // nicdiscovery.xml.
        s.write_file("asked.xml", discovery_report({device("05:00.0", "P_B", "upgrade")}));
        s.write_file("nicdiscovery.xml", discovery_report({device("04:00.0", "P_A", "upgrade")}));
        RunResult r = s.run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
        EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("05:00.0", "b.bin")}));
    }
}

// Each device of a report, one at a time, beside a device that is burnt.
TEST(BurnPlan, ReportDevicesBurntExactlyAsAsked) {
    // Expected whenever the device at 04:00.0 is not burnt. The other device must still be served,
    // whether the first was left alone or failed.
    const Calls b_only{silent_burn("05:00.0", "b.bin")};
    struct Case {
        std::string device; // the device at 04:00.0
        std::string a_file; // the catalog's fwFile of P_A 2.3.5
        // A device left alone because of its action keeps the status at 0. One that was to be
        // burnt but could not be gives 2, even though 05:00.0 succeeds in the same run.
        int status;
        Calls burns;
        std::vector<std::pair<std::string, std::string>> logged; // tag, exact text
        const char *breaks;
    } cases[] = {
        {device("04:00.0", "P_A", "no-upgrade"),
         "a.bin",
         0,
         b_only,
         {{"[WARNING]  ", "read_discovery_report: device 0 (04:00.0) left alone: unknown action "
                          "\"no-upgrade\"\n"}},
         "an action that merely contains a word"},
        {device("04:00.0", "P_A", "skip: do not rewrite"),
         "a.bin",
         0,
         b_only,
         {{"[WARNING]  ", "read_discovery_report: device 0 (04:00.0) left alone: unknown action "
                          "\"skip: do not rewrite\"\n"}},
         "another"},
        {device("04:00.0", "P_A", " upgrade\n"),
         "a.bin",
         0,
         {silent_burn("04:00.0", "a.bin"), silent_burn("05:00.0", "b.bin")},
         {},
         "blanks around the word"},
        {device("04:00.0", "P_A", "upgrade", "2.3.1"),
         "a.bin",
         0,
         {silent_burn("04:00.0", "a-old.bin"), silent_burn("05:00.0", "b.bin")},
         {},
         "the version the report names, not the catalog's first or greatest"},
        {device("04:00.0", "P_A", "upgrade", ""),
         "a.bin",
         0,
         {silent_burn("04:00.0", "a-old.bin"), silent_burn("05:00.0", "b.bin")},
         {},
         "no version named: the first matching entry, as before"},
        {device("04:00.0", "P_A", "upgrade", "2.4.0"),
         "a.bin",
         2,
         b_only,
         {{"[ERROR]    ", "read_discovery_report: No catalog entry with version 2.4.0 for device 0 "
                          "(04:00.0); not burnt\n"}},
         "a version the catalog lacks: not burnt, named, failed"},
        {device("04:00.0", "P_TYPO", "upgrade"),
         "a.bin",
         2,
         b_only,
         {{"[ERROR]    ",
           "read_discovery_report: No catalog entry for device 0 (04:00.0), identity "
           "15B3-1003-15B3-0050-P_TYPO; not burnt\n"}},
         "a PSID with no catalog entry: no longer silent"},
        {device("04:00.0", "P_A", "upgrade"),
         "../../outside/evil.bin",
         2,
         b_only,
         {{"[ERROR]    ", "Refusing firmware image file name \"../../outside/evil.bin\" for "
                          "interface 04:00.0: not a file inside nic_fw/\n"}},
         "an image name that climbs out of nic_fw/"},
        {device("04:00.0", "P_A", "upgrade"),
         "/etc/passwd",
         2,
         b_only,
         {{"[ERROR]    ", "Refusing firmware image file name \"/etc/passwd\" for interface "
                          "04:00.0: not a file inside nic_fw/\n"}},
         "an absolute image name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapters(s, c.a_file);
        // The device under test comes first, which makes it "device 0" in the expected messages
        // and puts the good device after it. A run that stopped at the first problem would miss
        // the burn of b.bin.
        s.write_file("report.xml",
                     discovery_report({c.device, device("05:00.0", "P_B", "upgrade")}));
        RunResult r = s.run({"-u", "report.xml"});
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        EXPECT_EQ(s.burn_calls(), c.burns) << s.log();
        for (const auto &[tag, text] : c.logged)
            EXPECT_TRUE(logged(s, tag, text)) << tag << text << "\nin:\n" << s.log();
        // Without this, a row that expects no message would pass even if the run had warned. Rows
        // that do list messages check only that those are present.
        if (c.logged.empty()) {
            EXPECT_TRUE(log_texts(s, "[ERROR]    ").empty() && log_texts(s, "[WARNING]  ").empty())
                << s.log();
        }
    }
}

// The image tool is asked only about devices that are to be burnt; its
// answer is held to the same rule as the catalog's names.
TEST(BurnPlan, BoardImagesOnlyForBurnsAndInsideTheRepository) {
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A") + adapter("05:00.0", "2.3.0", "P_B"));
    // The Calvera name makes the P_A image one that ./getmlnxinfo has to resolve, while P_B is
    // found by its catalog name alone.
    s.write_catalog(
        catalog({entry("P_A", "2.3.5", "fw-Calvera-a.bin"), entry("P_B", "2.3.5", "b.bin")}));
    s.add_image("b.bin", "P_B", "2.3.5");
    // The tool would fail for 04:00.0: a device left alone must not end the run.
    s.install_getmlnxinfo({{"04:00.0", "", 3}});
    s.write_file("report.xml", discovery_report({device("04:00.0", "P_A", "Nothing"),
                                                 device("05:00.0", "P_B", "upgrade")}));
    RunResult r = s.run({"-u", "report.xml"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    // The exit status alone would not prove that the tool was left out, since a failed call might
    // have been ignored; the empty call list does.
    EXPECT_TRUE(s.getmlnxinfo_calls().empty());
    EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("05:00.0", "b.bin")}));

    // The tool now succeeds with status 0 and names a path outside the repository. The failure
    // that follows is therefore due to the name, not to the tool.
    s.install_getmlnxinfo({{"04:00.0", "srv1#../../outside/evil.bin\n", 0}});
    s.write_file("report.xml", discovery_report({device("04:00.0", "P_A", "upgrade")}));
    r = s.run({"-u", "report.xml"});
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err << s.log();
    // The list still holds the burn of the first run, because the same server is used for both. An
    // unchanged single entry means that the second run burnt nothing.
    EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("05:00.0", "b.bin")})) << "no second burn";
    EXPECT_TRUE(logged(s, "[ERROR]    ",
                       "Refusing firmware image file name \"../../outside/evil.bin\" for "
                       "interface 04:00.0: not a file inside nic_fw/\n"))
        << s.log();
}

// Versions whose fields differ in width (2.9 -> 2.10 -> 2.42): the upgrade
// run shows, announces and burns by the same number-by-number order, and
// the report names that version.
TEST(BurnPlan, VersionOrderAcrossFieldWidths) {
    // The entries are listed neither upwards nor downwards, so catalog order cannot pass for
    // version order. Compared as text, "2.9.1000" would come after "2.42.5000" and old.bin would
    // be chosen, a downgrade from the installed 2.40.5030; by number, 42 is greater than 10 and 9.
    auto server = [](SimulatedServer &s) {
        s.describe(adapter("04:00.0", "2.40.5030", "P_A"));
        s.write_catalog(
            catalog({entry("P_A", "2.42.5000", "new.bin"), entry("P_A", "2.9.1000", "old.bin"),
                     entry("P_A", "2.10.0", "mid.bin")}));
        s.add_image("new.bin", "P_A", "2.42.5000");
        s.add_image("old.bin", "P_A", "2.9.1000");
        s.add_image("mid.bin", "P_A", "2.10.0");
    };
    // The full command expected of the interactive run, word by word, with the image given by its
    // path under ./nic_fw/.
    const std::vector<std::string> burn_new{"mstflint",         "-y", "-d", "04:00.0", "-i",
                                            "./nic_fw/new.bin", "b"};
    {
        SCOPED_TRACE("silent");
        SimulatedServer s("");
        server(s);
        RunResult r = s.run({"-s"});
        EXPECT_EQ(r.exit_code, 0) << r.out << s.log();
        EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("04:00.0", "new.bin")}));
        EXPECT_EQ(s.installed_version("04:00.0"), "2.42.5000");
    }
    {
        SCOPED_TRACE("interactive, Enter");
        SimulatedServer s("");
        server(s);
        // The second argument is what the user types. A bare Enter must take the greatest version,
        // which is item 3 of the menu and not its first line.
        RunResult r = s.run({}, "\n");
        EXPECT_EQ(r.exit_code, 0) << r.out << s.log();
        EXPECT_NE(r.out.find("Repository has these firmware versions............"
                             "[1] Image Version  2.9.1000\n[2] Image Version  2.10.0\n"
                             "[3] Image Version  2.42.5000\n"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(s.burn_calls(), (Calls{burn_new}));
    }
    {
        SCOPED_TRACE("listing and report");
        SimulatedServer s("");
        server(s);
        RunResult r = s.run({"-c"});
        EXPECT_EQ(r.exit_code, 0);
        // A version that is not found gives npos, the greatest size_t. A missing 2.9.1000 or
        // 2.10.0 therefore fails one of the two comparisons, but a missing 2.42.5000 would satisfy
        // them, so v42 is also compared with npos.
        size_t v9 = r.out.find("2.9.1000"), v10 = r.out.find("2.10.0"),
               v42 = r.out.find("2.42.5000");
        EXPECT_TRUE(v9 < v10 && v10 < v42 && v42 != std::string::npos) << r.out;
        ASSERT_EQ(s.run({"-d"}).exit_code, 0);
        std::vector<ReportDevice> d = parse_report(s.file("nicdiscovery.xml"));
        // This has to stop the test when it fails, because d[0] is read next.
        ASSERT_EQ(d.size(), 1u);
        // The report must carry both versions, 2.42.5000 as the target and 2.40.5030 as installed;
        // the -u run below then works from exactly that pair.
        EXPECT_EQ(d[0].fw_item, fw_item("P_A", "2.42.5000", "2.40.5030", "upgrade"));
        // The reviewed report drives -u to the same image.
        EXPECT_EQ(s.run({"-u", "nicdiscovery.xml"}).exit_code, 0) << s.log();
        EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("04:00.0", "new.bin")}));
    }
}

} // namespace

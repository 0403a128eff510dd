// SPDX-License-Identifier: GPL-2.0-or-later
// The report-driven update, option -u, on simulated servers.
#include <gtest/gtest.h>

#include "report_scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Compared by content inside report_device(). It differs from an empty string, which still writes
// the element with value="".
const char *const ABSENT = "<absent>";

// One device element as the writer lays it out; a part given as ABSENT is
// left out of the report.
std::string report_device(const std::string &bus, const std::string &dev, const std::string &func,
                          const std::string &psid, const std::string &action,
                          const std::string &venid = "15B3") {
    // ABSENT drops the element's whole line, while "" keeps the element with an empty value, as
    // for macaddress and message. Values go in without XML escaping, so a caller must not pass a
    // quote, "<" or "&"; the semicolons and blanks of UnusableAddressesRefused need no escaping.
    auto field = [](const char *name, const std::string &value) {
        return value == ABSENT
                   ? std::string()
                   : "            <" + std::string(name) + " value=\"" + value + "\"/>\n";
    };
    // device_id keeps its separators when a part is absent: bus 04, dev ABSENT and func 0 give
    // "04:.0", the text UnusableAddressesRefused expects in the error line.
    auto part = [](const std::string &p) { return p == ABSENT ? std::string() : p; };
    // The ids are those entry() writes to the catalog, so with the default venid the PSID alone
    // decides whether a device finds an image. The versions are fixed at 2.3.5 and 2.3.0 whatever
    // the action, so "downgrade" or "rewrite" here is not backed by matching version numbers.
    return "        <device>\n" +
           field("device_id", part(bus) + ":" + part(dev) + "." + part(func)) +
           field("venid", venid) + field("devid", "1003") + field("subvenid", "15B3") +
           field("subdevid", "0050") + field("macaddress", "") + field("product_id", "Card") +
           field("busnumber", bus) + field("devicenumber", dev) + field("funcnumber", func) +
           field("slotnumber", "") + field("nictype", "MELLANOX") + "            <fw_item>\n" +
           field("type", "ROM") + field("firmware_id", psid) + field("version", "2.3.5") +
           field("active_version", "2.3.0") + field("action", action) + field("duration", "210") +
           field("message", "") + field("shared", "no") +
           "            </fw_item>\n        </device>\n";
}

// Wraps device elements in the report's frame. An empty list still gives well-formed XML with an
// empty devices element, which lets UnreadableReports tell "no device" from "does not parse".
std::string report(const std::vector<std::string> &devices) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<tarn_rom_discovery version=\"2.0.0.0\">\n"
                      "    <type value=\"MELLANOX_NIC\"/>\n"
                      "    <alt_name value=\"Ferrowave\"/>\n"
                      "    <version value=\"1.0.0\"/>\n"
                      "    <takes_effect value=\"reboot\"/>\n"
                      "    <devices>\n";
    // The position in this list is the number the log lines use, counted from 0: the second
    // element is "device 1".
    for (const std::string &d : devices)
        xml += d;
    return xml + "    </devices>\n</tarn_rom_discovery>\n";
}

// Two adapters with a newer image each: P_A at 04:00.0, P_B at 05:00.0.
void two_adapter_server(SimulatedServer &s, const std::string &extra_a = "",
                        const std::string &extra_b = "") {
    // Callers construct the server with an empty description and get their adapters here. Each
    // extra ends up on its own adapter's line, so a burn_status in extra_a concerns 04:00.0 and
    // leaves 05:00.0 alone.
    s.describe(adapter("04:00.0", "2.3.0", "P_A", extra_a) +
               adapter("05:00.0", "2.3.0", "P_B", extra_b));
    // Tests that need other image names write their own catalog after this call.
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.add_image("b.bin", "P_B", "2.3.5");
}

// The report written by -d drives -u: exactly the adapters whose action asks
// for it are burnt, with the first catalog entry's image, and a second -d
// shows what was burnt.
TEST(ReportUpdate, DiscoverThenUpdate) {
    // One device for each outcome, installed version against first catalog entry: 2.3.0 to 2.3.5
    // is an upgrade, 2.3.5 to 2.3.5 a rewrite, 2.3.5 to 2.3.0 a downgrade, and P_NONE has no
    // entry. The last line has another vendor id and must not show up in the report, hence the
    // four devices expected further down.
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_UP") + adapter("05:00.1", "2.3.5", "P_RW") +
                      adapter("06:00.0", "2.3.5", "P_DOWN") +
                      adapter("07:00.0", "1.0.0", "P_NONE") + "08:00.0 1ff0 1572 0200 1ff0 0001\n");
    // P_UP is listed twice and the order matters: picking the second entry would burn up-old.bin
    // and leave 04:00.0 at 2.2.0.
    s.write_catalog(
        catalog({entry("P_UP", "2.3.5", "up.bin"), entry("P_UP", "2.2.0", "up-old.bin"),
                 entry("P_RW", "2.3.5", "rw.bin"), entry("P_DOWN", "2.3.0", "down.bin")}));
    // Both P_UP images exist, so a wrong choice shows up as a wrong burn and not as a missing
    // file.
    s.add_image("up.bin", "P_UP", "2.3.5");
    s.add_image("up-old.bin", "P_UP", "2.2.0");
    s.add_image("rw.bin", "P_RW", "2.3.5");
    s.add_image("down.bin", "P_DOWN", "2.3.0");

    // Must come first and succeed, since it writes the nicdiscovery.xml that -u reads next.
    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    RunResult r = s.run({"-u", "nicdiscovery.xml"});

    // P_NONE has no catalog entry and counts as failed, but not every device did.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    // The argument lists differ first in the address, so sorting them puts the burns in address
    // order. 05:00.1 is among them although its version is already current: a rewrite is burnt
    // too.
    EXPECT_EQ(burns_by_device(s),
              (Calls{silent_burn("04:00.0", "up.bin"), silent_burn("05:00.1", "rw.bin"),
                     silent_burn("06:00.0", "down.bin")}));
    // Looks at the result on the adapters themselves: one went up, one went down, and the one
    // without a catalog entry kept its version.
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
    EXPECT_EQ(s.installed_version("06:00.0"), "2.3.0");
    EXPECT_EQ(s.installed_version("07:00.0"), "1.0.0");
    EXPECT_EQ(r.out.find("Firmware Flashed"), std::string::npos) << "the gate is closed under -u";
    // The whole list is compared, so one more error entry from any device fails the test as well.
    EXPECT_TRUE(log_texts(s, "[ERROR]    ") ==
                std::vector<std::string>{"For 07:00.0 no matching firmware file in XML\n"})
        << s.log();

    // This run sees the burnt versions as active. Installed and catalog version are now equal for
    // the first three, so their action turns into "rewrite".
    ASSERT_EQ(s.run({"-d"}).exit_code, 0);
    std::vector<ReportDevice> d = parse_report(s.file("nicdiscovery.xml"));
    // Stops here on a mismatch because the lines below index d, and parse_report() returns an
    // empty vector for a text it cannot read.
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].fw_item, fw_item("P_UP", "2.3.5", "2.3.5", "rewrite"));
    EXPECT_EQ(d[1].fw_item, fw_item("P_RW", "2.3.5", "2.3.5", "rewrite"));
    EXPECT_EQ(d[2].fw_item, fw_item("P_DOWN", "2.3.0", "2.3.0", "rewrite"));
    // With no catalog entry there is no version to offer, so version is empty while active_version
    // still shows what is installed.
    EXPECT_EQ(d[3].fw_item, fw_item("P_NONE", "", "1.0.0", "Nothing"));
}

TEST(ReportUpdate, UnreadableReports) {
    // Two complete devices, the base for the cut case. Cutting 20 characters from the start of the
    // first "</device>" passes that tag and its line feed (10), the indent (8) and "<d" (2). The
    // first device is then complete but the document is not well-formed, which shows that the
    // report is parsed whole before anything is burnt.
    const std::string whole = report({report_device("04", "00", "0", "P_A", "upgrade"),
                                      report_device("05", "00", "0", "P_B", "upgrade")});
    struct Case {
        std::optional<std::string> text; // nullopt: no report file
        std::string line;
        const char *breaks;
    } cases[] = {
        {std::nullopt, "read_discovery_report: Failed to open report.xml\n", "missing report"},
        {whole.substr(0, whole.find("</device>") + 20),
         "read_discovery_report: Failed to parse report.xml\n",
         "cut after the first device: nothing burnt, not even that one"},
        {report({}), "read_discovery_report: Error at read_NIC_FW_xml_file\n", "no device"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s);
        // Without a text the file is not created, which is the missing report case; an empty
        // string would be an existing, empty file.
        if (c.text)
            s.write_file("report.xml", *c.text);
        RunResult r = s.run({"-u", "report.xml"});
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_TRUE(s.tool_calls().empty());
        // Exactly one error entry per case, so the three causes stay distinguishable in the log.
        EXPECT_EQ(log_texts(s, "[ERROR]    "), std::vector<std::string>{c.line}) << s.log();
    }
}

TEST(ReportUpdate, OutcomeOfEachDevice) {
    // The status follows from what was asked for: 2 as soon as a device with a burning action is
    // skipped, 0 if the unmatched device had "Nothing". The closing "Error at
    // read_NIC_FW_xml_file" is expected where the only device was skipped, but not in the last
    // case, where another one was burnt.
    struct Case {
        std::vector<std::string> devices;
        int status;
        Calls burns;
        std::vector<std::string> errors;
        const char *breaks;
    } cases[] = {
        {{report_device("04", "00", "0", "P_A", "Nothing")},
         0,
         {},
         {},
         "Nothing with a catalog match: looked up, not burnt, not failed"},
        {{report_device("04", "00", "0", "P_OTHER", "upgrade")},
         2,
         {},
         {"read_discovery_report: No catalog entry for device 0 (04:00.0), identity "
          "15B3-1003-15B3-0050-P_OTHER; not burnt\n",
          "read_discovery_report: Error at read_NIC_FW_xml_file\n"},
         "no catalog match for a burn asked for: not burnt, named, failed"},
        {{report_device("04", "00", "0", "P_OTHER", "Nothing"),
          report_device("05", "00", "0", "P_B", "upgrade")},
         0,
         {silent_burn("05:00.0", "b.bin")},
         {},
         "no catalog match for a device left alone: nothing to say about it"},
        {{report_device("04", "00", "0", "P_A", "rewrite", "15b3")},
         0,
         {silent_burn("04:00.0", "a.bin")},
         {},
         "venid 15b3 is read as 15B3 and matches"},
        {{report_device("04", "00", "0", "P_OTHER", "upgrade"),
          report_device("05", "00", "0", "P_B", "downgrade")},
         2,
         {silent_burn("05:00.0", "b.bin")},
         {"read_discovery_report: No catalog entry for device 0 (04:00.0), identity "
          "15B3-1003-15B3-0050-P_OTHER; not burnt\n"},
         "a requested device skipped fails the run though another was burnt"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s);
        s.write_file("report.xml", report(c.devices));
        RunResult r = s.run({"-u", "report.xml"});
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        // Compared unsorted, which works because no case expects more than one burn. A case with
        // two would need burns_by_device().
        EXPECT_EQ(s.burn_calls(), c.burns);
        EXPECT_EQ(log_texts(s, "[ERROR]    "), c.errors) << s.log();
    }
}

// A failed burn fails the run whichever device it was.
TEST(ReportUpdate, AnyFailedBurnFailsTheRun) {
    // The extras go on a blank-separated adapter line, so the blanks in burn_text are written as
    // %20. The two cases swap the failing device, so a status taken from just the first or just
    // the last burn would be caught.
    struct Case {
        std::string extra_a, extra_b;
        const char *breaks;
    } cases[] = {
        {"burn_status=1 burn_text=-E-%20Burn%20failed", "", "first fails, second succeeds"},
        {"", "burn_status=1 burn_text=-E-%20Burn%20failed", "first succeeds, second fails"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s, c.extra_a, c.extra_b);
        s.write_file("report.xml", report({report_device("04", "00", "0", "P_A", "upgrade"),
                                           report_device("05", "00", "0", "P_B", "upgrade")}));
        RunResult r = s.run({"-u", "report.xml"});
        EXPECT_EQ(r.exit_code, 2) << r.out << s.log();
        // Both burns are attempted in either case: a failure does not keep the other device from
        // being flashed.
        EXPECT_EQ(burns_by_device(s),
                  (Calls{silent_burn("04:00.0", "a.bin"), silent_burn("05:00.0", "b.bin")}));
        // An empty extra_a means the failure was put on the second adapter, so the log has to name
        // device 1 at 05:00.0.
        const std::string failed_device =
            c.extra_a.empty() ? "device 1 (05:00.0)" : "device 0 (04:00.0)";
        EXPECT_EQ(log_texts(s, "[ERROR]    "),
                  (std::vector<std::string>{"Upgrade failed\n \n",
                                            "read_discovery_report: " + failed_device +
                                                " was not flashed\n"}))
            << "the flash step's own line, then the device named\n"
            << s.log();
    }
}

// -u is silent, so the reboot that activates a burnt image is asked for in
// the log: last, once, whenever anything was burnt, even if a burn failed.
TEST(ReportUpdate, RebootReminderLoggedAfterABurn) {
    // Compared in full, line feed included, both for counting and for the last entry.
    const std::string reminder = "Please Reboot node for new image to be loaded into silicon\n";
    // Device 0 is always asked to upgrade, so action_b decides whether a second burn takes place.
    // With extra_a failing and action_b "Nothing" no burn succeeds, and no reminder is due.
    struct Case {
        std::string extra_a, action_b;
        bool reminded;
        const char *breaks;
    } cases[] = {
        {"", "upgrade", true, "both burnt"},
        {"", "Nothing", true, "one burnt, one left alone"},
        {"burn_status=1 burn_text=-E-%20Burn%20failed", "upgrade", true,
         "a failed burn before a good one"},
        {"burn_status=1 burn_text=-E-%20Burn%20failed", "Nothing", false, "the only burn failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s, c.extra_a);
        s.write_file("report.xml", report({report_device("04", "00", "0", "P_A", "upgrade"),
                                           report_device("05", "00", "0", "P_B", c.action_b)}));
        // The exit code is not looked at here; AnyFailedBurnFailsTheRun covers it.
        s.run({"-u", "report.xml"});
        std::vector<LogEntry> log = s.log_entries();
        int reminders = 0;
        for (const LogEntry &e : log)
            reminders += e.text == reminder;
        EXPECT_EQ(reminders, c.reminded ? 1 : 0) << s.log();
        // The count above is an EXPECT and does not end the test, so an empty log must be kept
        // away from back(), which is undefined on an empty vector.
        if (c.reminded && !log.empty()) {
            EXPECT_EQ(log.back().tag, "[INFO]     ");
            EXPECT_EQ(log.back().text, reminder);
        }
    }
}

// Images named after the board code name are resolved through ./getmlnxinfo.
TEST(ReportUpdate, BoardImagesResolved) {
    // The catalog names contain "Calvera", but the images are added under the names getmlnxinfo
    // answers with, so the expected burns can come only from a resolved name.
    SimulatedServer s(adapter("04:00.0", "2.3.0", "P_A") + adapter("05:00.0", "2.3.0", "P_B"));
    s.write_catalog(catalog(
        {entry("P_A", "2.3.5", "fw-Calvera-a.bin"), entry("P_B", "2.3.5", "fw-Calvera-b.bin")}));
    s.add_image("board-a.bin", "P_A", "2.3.5");
    s.add_image("board-b.bin", "P_B", "2.3.5");
    // The name is what follows "#" on the first line, up to a blank or the line end:
    // "srv1#board-a.bin more words" gives board-a.bin. The second answer ends right after the
    // name, which tests the line feed.
    s.install_getmlnxinfo({{"04:00.0", "srv1#board-a.bin more words\nsecond line\n", 0},
                           {"05:00.0", "srv1#board-b.bin\n", 0}});
    s.write_file("report.xml", report({report_device("04", "00", "0", "P_A", "upgrade"),
                                       report_device("05", "00", "0", "P_B", "upgrade")}));
    RunResult r = s.run({"-u", "report.xml"});

    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << s.log();
    // Not sorted, unlike the burns: the lookups are expected in report order.
    EXPECT_EQ(s.getmlnxinfo_calls(), (Calls{{"./getmlnxinfo", "imgfile", "04:00.0"},
                                            {"./getmlnxinfo", "imgfile", "05:00.0"}}));
    // The name ending the answer line loses its line feed.
    EXPECT_EQ(burns_by_device(s), (Calls{silent_burn("04:00.0", "board-a.bin"),
                                         silent_burn("05:00.0", "board-b.bin")}));
    // The console shows the command with its redirection to a file whose name starts with "data";
    // the check below expects that file to be gone after the run.
    EXPECT_NE(r.out.find("./getmlnxinfo imgfile 04:00.0 > data"), std::string::npos) << r.out;
    EXPECT_TRUE(entries_starting(s, "data").empty()) << "answer file left behind";
}

// A failed resolution ends the run at once: later devices are untouched.
TEST(ReportUpdate, BoardImageResolutionFailing) {
    // Both the address and the device number are those of the first device, the one whose image
    // name has to be resolved.
    const std::string error = "read_discovery_report: Error in finding the image for "
                              "Calvera/Dunmore2 of device 0 (04:00.0)\n";
    // The second case gives a usable answer but exit status 4, so the status has to be checked as
    // well as the text. A tool that fails or is missing logs "command failed" before the
    // resolution error; an answer starting with 0 logs the latter alone.
    struct Case {
        bool install;
        GetmlnxinfoAnswer answer;
        std::vector<std::string> errors;
        const char *breaks;
    } cases[] = {
        {true, {"04:00.0", "0 no image\n", 0}, {error}, "answer starting with 0"},
        {true, {"04:00.0", "srv1#board-a.bin\n", 4}, {"command failed", error}, "tool fails"},
        {false, {}, {"command failed", error}, "tool missing"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s);
        // Device 1 gets the plain name b.bin and needs no lookup. It could be burnt, so the empty
        // tool_calls() below shows that the run really ended at device 0.
        s.write_catalog(
            catalog({entry("P_A", "2.3.5", "fw-Calvera-a.bin"), entry("P_B", "2.3.5", "b.bin")}));
        s.add_image("board-a.bin", "P_A", "2.3.5");
        if (c.install)
            s.install_getmlnxinfo({c.answer});
        s.write_file("report.xml", report({report_device("04", "00", "0", "P_A", "upgrade"),
                                           report_device("05", "00", "0", "P_B", "upgrade")}));
        RunResult r = s.run({"-u", "report.xml"});

        EXPECT_EQ(r.exit_code, 2) << r.out << s.log();
        EXPECT_TRUE(s.tool_calls().empty()) << "a device was burnt";
        std::vector<std::string> errors = log_texts(s, "[ERROR]    ");
        // The loop below indexes both lists by the same i, so their sizes must agree first.
        ASSERT_EQ(errors.size(), c.errors.size()) << s.log();
        // Matches the start of each entry, since "command failed" is just the beginning of its
        // line.
        for (size_t i = 0; i < errors.size(); i++)
            EXPECT_EQ(errors[i].rfind(c.errors[i], 0), 0u) << errors[i];
        EXPECT_TRUE(entries_starting(s, "data").empty()) << "answer file left behind";
    }
}

// Report values never reach the shell or the flash tool unchecked: such a
// device is refused, logged and counted failed; the others go on.
TEST(ReportUpdate, UnusableAddressesRefused) {
    // The cases vary one address part at a time, and the image name decides the path: a "Calvera"
    // name would go through getmlnxinfo, a.bin straight to the flash tool. The refusal has to
    // cover both.
    struct Case {
        std::string bus, dev, func;
        std::string image;
        std::string shown; // the address (and device_id) as the error line names them
        const char *breaks;
    } cases[] = {
        {"04;touch PWNED;", "00", "0", "fw-Calvera-a.bin", "04;touch PWNED;:00.0",
         "a command in busnumber of a board resolved through the shell"},
        {"04;touch PWNED;", "00", "0", "a.bin", "04;touch PWNED;:00.0",
         "the same in a device burnt directly"},
        {"04", "00", "0 -i x", "a.bin", "04:00.0 -i x", "an extra option in funcnumber"},
        {"04", ABSENT, "0", "a.bin", "04:.0", "devicenumber absent when action is read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        two_adapter_server(s);
        s.write_catalog(catalog({entry("P_A", "2.3.5", c.image), entry("P_B", "2.3.5", "b.bin")}));
        // A ready answer is installed so that the empty getmlnxinfo_calls() below comes from the
        // refusal and not from a missing tool.
        s.install_getmlnxinfo({{"*", "srv1#a.bin\n", 0}});
        s.write_file("report.xml", report({report_device(c.bus, c.dev, c.func, "P_A", "upgrade"),
                                           report_device("05", "00", "0", "P_B", "upgrade")}));
        RunResult r = s.run({"-u", "report.xml"});

        // Asked to be burnt and refused: the run does not end with 0.
        EXPECT_EQ(r.exit_code, 2) << r.out << s.log();
        // If the text in busnumber reached a shell, its touch command would leave this file
        // behind.
        EXPECT_FALSE(s.exists("PWNED"));
        // Also holds for the "Calvera" case: the address is refused before the image lookup that
        // would use it.
        EXPECT_TRUE(s.getmlnxinfo_calls().empty());
        // The valid second device is still burnt although the run ends with 2.
        EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("05:00.0", "b.bin")}));
        std::vector<std::string> errors = log_texts(s, "[ERROR]    ");
        ASSERT_EQ(errors.size(), 1u) << s.log();
        // The text appears twice, as the address put together from the three parts and as
        // device_id; report_device() builds both from the same values, so they agree even with
        // devicenumber absent.
        EXPECT_EQ(errors[0], "read_discovery_report: Unusable PCI address \"" + c.shown +
                                 "\" of device 0 (" + c.shown + ")\n");
    }
}

} // namespace

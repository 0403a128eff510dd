// SPDX-License-Identifier: GPL-2.0-or-later
// Input other people and programs wrote, at its worst: oversized, malformed,
// hostile or in no text encoding at all. Every run ends with a clear message
// or its usual status, and what came before the bad part is not lost.
#include <gtest/gtest.h>

#include <functional>

#include "report_scenario.h"
#include "scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

using Calls = std::vector<std::vector<std::string>>;
using Check = std::function<void(const SimulatedServer &, const RunResult &)>;

// The tags carry their padding: "[ERROR]" is seven characters and four blanks, "[INFO]" six and
// five, eleven in both. The table compares a log entry's tag with them for equality, so an entry
// logged with other padding counts as not found.
const char *const ERROR = "[ERROR]    ";
const char *const WARNING = "[WARNING]  ";
const char *const INFO = "[INFO]     ";

// One row of the table, filled by position, so a field put in the middle shifts the values of the
// rows after it. The loop at the end of the test runs setup on a fresh server, starts the program
// with args and stdin_text, compares status, console, error and logged, and calls more last.
// no_testbed stands at the end with a default, so a row can leave it out.
struct Case {
    const char *breaks; // what a wrong handling of this input would break
    std::function<void(SimulatedServer &)> setup;
    std::vector<std::string> args;
    std::string stdin_text;
    int status;
    std::string console;                                     // on standard output ("": not checked)
    std::string error;                                       // on standard error ("": not checked)
    std::vector<std::pair<std::string, std::string>> logged; // tag and exact text of log entries
    Check more;                                              // what must have been done, or kept
    bool no_testbed = false; // run without umockdev, which refuses such arguments itself
};

// Two boards with a newer image each: P_A at 04:00.0 and P_C at 06:00.0, and
// between them the hostile line at 05:00.0.
void around(SimulatedServer &s, const std::string &hostile) {
    // The hostile text goes in as a whole adapter line between two good ones, so a run that gives
    // up at it leaves 06:00.0 at 2.3.0, and one that skips too much does the same. The catalog has
    // no entry for the middle board; only the neighbours have something to burn.
    s.describe(adapter("04:00.0", "2.3.0", "P_A") + hostile + adapter("06:00.0", "2.3.0", "P_C"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_C", "2.3.5", "c.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
    s.add_image("c.bin", "P_C", "2.3.5");
}

// Both neighbours of the hostile line were burnt, and nothing else was.
void neighbours_burnt(const SimulatedServer &s, const RunResult &r) {
    EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
    EXPECT_EQ(s.installed_version("06:00.0"), "2.3.5");
    // The count has to be right before the second call is indexed, hence ASSERT. In an
    // interactive-style call the words are mstflint, -y, -d and the address, so the address is
    // word 3; a silent call has -s in front of -y and would move it to word 4.
    ASSERT_EQ(s.burn_calls().size(), 2u);
    EXPECT_EQ(s.burn_calls()[1][3], "06:00.0");
    std::optional<std::string> diagnostics = take_diagnostics(r);
    ASSERT_TRUE(diagnostics.has_value()) << r.out;
    // The text is searched with its two leading line ends and its closing one, so the message must
    // start after a blank line and end cleanly. It names 05:00.0 although that adapter's values
    // were refused.
    EXPECT_NE(diagnostics->find("\n\nFWUPG_ERROR: PSID or FW_Version is not found for 05:00.0 "
                                "interface\n"),
              std::string::npos)
        << *diagnostics;
}

// A report that is not well-formed: nothing of it is burnt.
Case unparsable(const char *breaks, const std::string &text) {
    // The server is given a board, a newer catalog entry and the image, so an upgrade would be
    // possible and its absence is down to the report. The last check asks for no tool call at all,
    // which is stricter than no burn: the report must be refused before the hardware is looked at.
    // The text is captured by value because the lambda runs long after this function has returned.
    return {
        breaks,
        [text](SimulatedServer &s) {
            s.describe(adapter("04:00.0", "2.3.0", "P_A"));
            s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
            s.add_image("a.bin", "P_A", "2.3.5");
            s.write_file("report.xml", text);
        },
        {"-u", "report.xml"},
        "",
        2,
        "",
        "",
        {{ERROR, "read_discovery_report: Failed to parse report.xml\n"}},
        [](const SimulatedServer &s, const RunResult &) { EXPECT_TRUE(s.tool_calls().empty()); }};
}

std::string entity_bomb() {
    std::string dtd = "<!DOCTYPE r [\n <!ENTITY e0 \"lollollollollollollollollollol\">\n";
    // Entities e1 to e9 each refer ten times to the one before. Expanding e9 gives ten e8, a
    // hundred e7 and so on down to 10 to the power 9 copies of e0, from a few hundred bytes of
    // declarations.
    for (int i = 1; i < 10; i++) {
        dtd += " <!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; k++)
            dtd += "&e" + std::to_string(i - 1) + ";";
        dtd += "\">\n";
    }
    std::string report = discovery_report({report_device_at("04:00.0", "&e9;", "upgrade")});
    // A document type declaration must stand before the root element, so it is inserted just in
    // front of that tag, and "]>" closes it. If discovery_report named its root differently, find
    // would return npos and insert would throw std::out_of_range.
    return report.insert(report.find("<tarn_rom_discovery"), dtd + "]>\n");
}

std::string deeply_nested() {
    // The opening and closing tags balance, so depth is the one unusual thing about this report.
    // It is small as well: 7 bytes a level, 700,000 bytes for 100000 levels, so a limit on size
    // alone would not show the problem.
    std::string report = discovery_report({report_device_at("04:00.0", "P_A", "upgrade")});
    std::string open, close;
    for (int i = 0; i < 100000; i++)
        open += "<x>", close += "</x>";
    // The search text includes the four blanks of indentation that discovery_report writes before
    // the closing tag. The nested elements land after the last device, so a valid device has
    // already been passed when the depth grows.
    return report.insert(report.find("    </devices>"), open + close);
}

std::string garbage() {
    std::string bytes;
    // A fixed start value makes the bytes the same in each run, so a failure can be repeated. The
    // 32-bit unsigned arithmetic wraps around by definition.
    uint32_t x = 12345;
    for (int i = 0; i < 65536; i++) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods. The first value is 3554416254, whose top byte is 0xD3, so the text does not
        // even begin like XML.
        bytes.push_back(static_cast<char>(x >> 24));
    }
    return bytes;
}

// 300 devices, more than the 50 rows the report reader was designed with:
// the first and the last ask for an upgrade, all between for nothing.
std::string many_devices() {
    std::vector<std::string> devices = {report_device_at("04:00.0", "P_A", "upgrade")};
    // One device before the loop, 298 in it and one after make 300. Both upgrades sit at the ends,
    // so a reader that keeps just the first rows loses 05:00.0, and one that overwrites early rows
    // loses 04:00.0.
    for (int i = 0; i < 298; i++)
        devices.push_back(report_device_at("06:00.0", "P_N", "Nothing"));
    devices.push_back(report_device_at("05:00.0", "P_B", "upgrade"));
    return discovery_report(devices);
}

// 3000 catalog entries for P_A, more than the 100 a record holds, after the
// one for P_B.
void crowded_catalog(SimulatedServer &s) {
    s.describe(adapter("04:00.0", "2.0.0", "P_A") + adapter("05:00.0", "2.0.0", "P_B"));
    // The entry for P_B comes first and its version is checked in the listing, so a record for P_A
    // that ran over its end and damaged the neighbour's data would show.
    std::vector<std::string> entries = {entry("P_B", "3.0.0", "b.bin")};
    // Versions run from 2.1.0 to 2.1.2999, all newer than the installed 2.0.0, so each entry is a
    // match. With 100 kept, 2900 are left over, the number the warning must give. No image files
    // are made here; a case that burns adds its own.
    for (int n = 0; n < 3000; n++)
        entries.push_back(
            entry("P_A", "2.1." + std::to_string(n), "a-" + std::to_string(n) + ".bin"));
    s.write_catalog(catalog(entries));
}

std::string functions_150() {
    std::string text;
    const char *const hex = "0123456789abcdef";
    // Buses run from 0x10 to 0xa5, written as two lower-case hex digits: bus 0x73 gives hex[7] and
    // hex[3]. The hundredth function is 0x10 + 99 = 0x73 and the next one 0x74, which is where the
    // addresses in the expected texts come from.
    for (int bus = 0x10; bus < 0x10 + 150; bus++)
        text += std::string{hex[bus >> 4], hex[bus & 15]} +
                ":00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=P_A\n";
    return text;
}

TEST(HostileInput, Table) {
    // The two cases with oversized values capture this string by reference, so it has to be
    // declared before the table and outlive the loop over it.
    const std::string long_text(30000, 'X');
    const Case cases[] = {
        {"a catalog with more matches than a record holds: only the first 100 are kept, the "
         "others are reported and written nowhere",
         crowded_catalog,
         {"-c"},
         "",
         0,
         "ROM\t\t     3.0.0\t\t05:00.0\n",
         "",
         {{WARNING, "For 04:00.0 2900 further matching firmware entries in XML were ignored; "
                    "only the first 100 are used\n"}},
         [](const SimulatedServer &, const RunResult &r) {
             // Counting the rows that end in this address shows that the kept hundred are also
             // listed, and that nothing beyond them is. The check below pins the first row to
             // 2.1.0, the first P_A entry in catalog order.
             EXPECT_EQ(scenario::count_of(r.out, "\t\t04:00.0\n"), 100u) << r.out;
             EXPECT_NE(r.out.find("      ROM       2.0.0    ROM\t\t     2.1.0\t\t04:00.0\n"),
                       std::string::npos);
         }},
        {"the report-driven update's lookup in that catalog: the entry with the report's version "
         "is burnt",
         [](SimulatedServer &s) {
             crowded_catalog(s);
             // Only version 2.1.42 gets an image. It is neither the first nor the newest of the
             // hundred kept entries, so burning a-42.bin shows that the report's version chose it.
             s.add_image("a-42.bin", "P_A", "2.1.42");
             s.write_file("report.xml", discovery_report({report_device_at(
                                            "04:00.0", "P_A", "upgrade", "", "2.1.42", "2.0.0")}));
         },
         {"-u", "report.xml"},
         "",
         0,
         "",
         "",
         {{INFO, "MAC              Upgrade SUCCESS\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("04:00.0", "a-42.bin")}));
         }},
        {"a PSID of 30000 characters: the value is refused, not cut into a buffer; the "
         "neighbours are burnt, and the run ends with 2 for the adapter it could not query",
         [&](SimulatedServer &s) { around(s, adapter("05:00.0", "2.3.0", long_text)); },
         {"-y"},
         "",
         2,
         "\nNIC firmware update completed with errors. \n",
         "runpak: exit status 2: could not query 05:00.0: \"Image type:       FS2\"\n",
         {{ERROR, "Could not query interface 05:00.0: no usable PSID in the flash tool's answer; "
                  "its first line: \"Image type:       FS2\"\n"}},
         neighbours_burnt},
        {"a firmware version of 30000 characters, the same",
         [&](SimulatedServer &s) { around(s, adapter("05:00.0", long_text, "P_B")); },
         {"-y"},
         "",
         2,
         "\nNIC firmware update completed with errors. \n",
         "runpak: exit status 2: could not query 05:00.0: \"Image type:       FS2\"\n",
         {{ERROR, "Could not query interface 05:00.0: no usable FW Version in the flash tool's "
                  "answer; its first line: \"Image type:       FS2\"\n"}},
         neighbours_burnt},
        {"the query output ending in the PSID without line end: no character of it is lost "
         "(the stand-in burns only an image of the board's exact PSID)",
         [](SimulatedServer &s) {
             // With this option the simulated tool stops its answer right after the PSID. Code
             // that drops the last character, expecting a line end there, would look for "P_" and
             // find no image.
             s.describe(adapter("04:00.0", "2.3.0", "P_A", "end_at_psid=1"));
             s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
             s.add_image("a.bin", "P_A", "2.3.5");
         },
         {"-y"},
         "",
         0,
         "pciIdString-------------->15B3-1003-15B3-0050-P_A\n\n",
         "",
         {{INFO, "MAC              Upgrade SUCCESS\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             EXPECT_EQ(s.installed_version("04:00.0"), "2.3.5");
         }},
        {"150 network functions, more than the enumeration's 100: the first 100 are examined, "
         "the rest named and left alone",
         [](SimulatedServer &s) {
             s.describe(functions_150());
             // An empty catalog leaves nothing to offer, so the output depends on the enumeration
             // alone.
             s.write_catalog(catalog({}));
         },
         {"-c"},
         "",
         0,
         "[99] 73:00.0 ",
         "WARNING: more than 100 network adapters; 74:00.0 and later ones are not examined\n",
         {},
         [](const SimulatedServer &s, const RunResult &r) {
             // The listing counts from 0, so "[99]" is the hundredth function and "[100]" would be
             // the first one too many.
             EXPECT_EQ(r.out.find("[100] "), std::string::npos);
             EXPECT_EQ(scenario::count_of(r.out, "pciIdString-------------->"), 100u);
             EXPECT_EQ(s.query_calls().size(), 100u);
             // Word 2 of a query call is the address. Comparing as text works because the bus
             // always has two lower-case digits and digits sort before letters: "a5:00.0" would
             // come after "74:00.0" and fail, as it should.
             for (const auto &q : s.query_calls())
                 EXPECT_LT(q[2], "74:00.0");
         }},
        {"a report of 300 devices, more than the 50 the design's PSID table holds: the last "
         "one's data is kept as well as the first one's",
         [](SimulatedServer &s) {
             // The 298 devices between the two upgrades name 06:00.0, which this server does not
             // have. Their action is Nothing, so they must neither be burnt nor fail the run.
             s.describe(adapter("04:00.0", "2.3.0", "P_A") + adapter("05:00.0", "2.3.0", "P_B"));
             s.write_catalog(
                 catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin"),
                          entry("P_N", "2.3.5", "n.bin")}));
             s.add_image("a.bin", "P_A", "2.3.5");
             s.add_image("b.bin", "P_B", "2.3.5");
             s.write_file("report.xml", many_devices());
         },
         {"-u", "report.xml"},
         "",
         0,
         "",
         "",
         {{INFO, "MAC              Upgrade SUCCESS\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             EXPECT_EQ(burns_by_device(s),
                       (Calls{silent_burn("04:00.0", "a.bin"), silent_burn("05:00.0", "b.bin")}));
             EXPECT_EQ(s.installed_version("05:00.0"), "2.3.5");
         }},
        {"a million empty device elements in 9 MB: refused before a record is made for each "
         "(they would take 10 GB)",
         [](SimulatedServer &s) {
             std::string devices;
             // This report is well-formed, unlike those made by unparsable, so the parser lets it
             // through and the limit on the number of devices has to stop it. The log shows the
             // full count, so the elements are counted before records are made.
             for (int i = 0; i < 1000000; i++)
                 devices += "<device/>";
             s.write_file("report.xml", "<r><devices>" + devices + "</devices></r>");
         },
         {"-u", "report.xml"},
         "",
         2,
         "",
         "",
         {{ERROR,
           "read_discovery_report: Too many devices in report.xml (1000000, at most 1000)\n"}},
         [](const SimulatedServer &s, const RunResult &) { EXPECT_TRUE(s.tool_calls().empty()); }},
        unparsable("an entity-expansion bomb: refused, without expanding it", entity_bomb()),
        unparsable("100000 nested elements: refused, without exhausting the stack",
                   deeply_nested()),
        unparsable("64 KiB of binary garbage", garbage()),
        unparsable("a report declared UTF-8 holding bytes that are not: nothing is burnt, not "
                   "even the device before them",
                   discovery_report({report_device_at("04:00.0", "P_A", "upgrade"),
                                     report_device_at("05:00.0", "P_\xFF\xFE", "upgrade")})),
        {"a report path that is a directory: no report file, not a broken one",
         [](SimulatedServer &s) { s.write_file("report.xml/keep", ""); },
         {"-u", "report.xml"},
         "",
         2,
         "",
         "",
         {{ERROR, "read_discovery_report: Failed to open report.xml\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             // The file inside must still be there: the run may not clear away or replace the
             // directory that has the report's name.
             EXPECT_TRUE(s.exists("report.xml/keep"));
         }},
        {"a report in ISO-8859-1 with non-ASCII bytes in every text: they arrive as UTF-8 and "
         "match a catalog and a board that hold them so",
         [](SimulatedServer &s) {
             // The same letter is written in three ways: %C3%A9 in the board's description, the
             // bytes C3 A9 in the catalog, and the single byte E9 in the ISO-8859-1 report. They
             // match only if the report's text is converted to UTF-8 before it is compared.
             s.describe(adapter("04:00.0", "2.3.0", "P_%C3%A9"));
             s.write_catalog(
                 catalog({entry("P_\xC3\xA9", "2.3.5", "a.bin", "Carte r\xC3\xA9seau")}));
             s.add_image("a.bin", "P_\xC3\xA9", "2.3.5");
             std::string device = report_device_at("04:00.0", "P_\xE9", "upgrade", "\xE9\xE9");
             device.replace(device.find("Card"), 4, "Carte r\xE9seau");
             // The quotes are part of the searched text, which makes it 9 characters long. A
             // non-ASCII letter now follows the address, and 04:00.0 must still be recognised as
             // the device to burn.
             device.replace(device.find("\"04:00.0\""), 9, "\"04:00.0 \xE9\"");
             s.write_file("report.xml", discovery_report({device}, "ISO-8859-1"));
         },
         {"-u", "report.xml"},
         "",
         0,
         "",
         "",
         {{INFO, "MAC \xC3\xA9\xC3\xA9         Upgrade SUCCESS\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("04:00.0", "a.bin")}));
         }},
        {"a PSID with bytes that are neither UTF-8 nor allowed in XML: the report is written "
         "whole, that value with ? in their place",
         [](SimulatedServer &s) {
             s.describe(adapter("04:00.0", "2.3.0", "MT_%FF%FE%01x") +
                        adapter("05:00.0", "2.3.0", "P_B"));
             s.write_catalog(catalog({entry("P_B", "2.3.5", "b.bin")}));
         },
         {"-d"},
         "",
         0,
         "",
         "",
         {{ERROR, "For 04:00.0 no matching firmware file in XML\n"},
          {WARNING, "Report element firmware_id: characters XML cannot hold were written as ?\n"}},
         [](const SimulatedServer &s, const RunResult &) {
             // Reading the report back with a parser shows that it is well-formed in spite of the
             // bad value. The second device is compared in full, since a writer that stopped at
             // the first would lose it.
             std::vector<ReportDevice> d = parse_report(s.file("nicdiscovery.xml"));
             ASSERT_EQ(d.size(), 2u);
             EXPECT_EQ(d[0].fw_item, fw_item("MT_???x", "", "2.3.0", "Nothing"));
             EXPECT_EQ(d[1].fields, device_fields("05:00.0", "Dual-port 56Gb VPI adapter"));
             EXPECT_EQ(d[1].fw_item, fw_item("P_B", "2.3.5", "2.3.0", "upgrade"));
         }},
        {"a catalog with bytes that are not UTF-8 after its first entry: that entry stands, the "
         "reading stops at the bytes",
         [](SimulatedServer &s) {
             s.describe(adapter("04:00.0", "2.3.0", "P_A"));
             // The parser reads ahead: 400 KiB of other boards' entries put
             // the bad bytes past what it has read when it meets the first.
             std::vector<std::string> entries = {entry("P_A", "2.3.5", "a.bin")};
             for (int i = 0; i < 2000; i++)
                 entries.push_back(
                     entry("P_O" + std::to_string(i), "1.0.0", "o.bin", std::string(100, 'n')));
             // The bad entry is for the same board and offers a newer version. Had it been
             // accepted, 2.9.0 would appear in the listing, which the check below rules out.
             entries.push_back(entry("P_A", "2.9.0", "z.bin", "Card \xFF"));
             s.write_catalog(catalog(entries));
         },
         {"-c"},
         "",
         0,
         "      ROM       2.3.0    ROM\t\t     2.3.5\t\t04:00.0\n\n",
         "",
         {{ERROR,
           "Error while parsing nic_fw/NICFWData.xml; entries after the error are ignored\n"}},
         [](const SimulatedServer &, const RunResult &r) {
             EXPECT_EQ(r.out.find("2.9.0"), std::string::npos);
         }},
        {"an operator's answer that is not UTF-8: it counts as no",
         [](SimulatedServer &s) {
             s.describe(adapter("04:00.0", "2.3.0", "P_A"));
             // No image is added because no burn may come about. The prompt shows y as its
             // default, yet an answer that cannot be read must not fall back to it.
             s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
         },
         {},
         "\xFF\xFE\n",
         0,
         "Would you like to flash the firmware?\n y/n/q (y):",
         "",
         {{INFO, "Would you like to flash the firmware?\n y/n/q (y): \xFF\xFE\n\n"}},
         [](const SimulatedServer &s, const RunResult &) { EXPECT_TRUE(s.burn_calls().empty()); }},
        {"an image tool answer naming a file that is not UTF-8: the name reaches the flash tool "
         "byte for byte",
         [](SimulatedServer &s) {
             s.describe(adapter("04:00.0", "2.3.0", "P_A"));
             s.write_catalog(catalog({entry("P_A", "2.3.5", "fw-Calvera.bin")}));
             // The answer holds the file name after the "#". The catalog names another file, for
             // which no image exists, so the burn can succeed only with the name the tool gave,
             // its two non-UTF-8 bytes unchanged.
             s.install_getmlnxinfo({{"04:00.0", "srv1#fw-\xFF\xFE.bin\n", 0}});
             s.add_image("fw-\xFF\xFE.bin", "P_A", "2.3.5");
             s.write_file("report.xml",
                          discovery_report({report_device_at("04:00.0", "P_A", "upgrade")}));
         },
         {"-u", "report.xml"},
         "",
         0,
         "./getmlnxinfo imgfile 04:00.0 > data",
         "",
         {},
         [](const SimulatedServer &s, const RunResult &) {
             EXPECT_EQ(s.burn_calls(), (Calls{silent_burn("04:00.0", "fw-\xFF\xFE.bin")}));
         }},
        {"a report name on the command line that is not UTF-8",
         [](SimulatedServer &) {},
         {"-u", "r\xFF.xml"},
         "",
         2,
         "",
         "",
         {{ERROR, "read_discovery_report: Failed to open r\xFF.xml\n"}},
         nullptr,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // Each case starts on a server of its own without adapters; setup describes the boards it
        // needs. No burn, log entry or file carries over from the case before.
        SimulatedServer s("");
        c.setup(s);
        RunOptions options;
        options.stdin_text = c.stdin_text;
        options.no_testbed = c.no_testbed;
        RunResult r = s.run_with(c.args, options);

        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err << s.log();
        // An empty expected text needs no special treatment: find("") returns 0, which is not
        // npos, so the check passes. The same holds for standard error below.
        EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        std::vector<LogEntry> log = s.log_entries();
        // Entries are looked for one by one in the whole log. Others may stand between them and
        // their order is not checked, but tag and text must be equal, closing line end included.
        for (const auto &[tag, text] : c.logged) {
            bool found = false;
            for (const LogEntry &e : log)
                found = found || (e.tag == tag && e.text == text);
            EXPECT_TRUE(found) << tag << text << "\nin:\n" << s.log();
        }
        // A row may pass nullptr here, and calling an empty std::function would throw. An ASSERT
        // that fails inside the check leaves just that check, and the loop goes on to the next
        // case.
        if (c.more)
            c.more(s, r);
        // Called for its side effect, removing the diagnostics file the run left behind, so the
        // result is dropped. It comes after more, because neighbours_burnt still needs to read
        // that file.
        take_diagnostics(r);
    }
}

} // namespace

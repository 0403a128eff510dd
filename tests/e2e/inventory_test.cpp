// SPDX-License-Identifier: GPL-2.0-or-later
// The inventory and the -c listing, end to end on simulated servers.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "simulated_server.h"

namespace {

const char *const kServer = R"(
81:00.0 15b3 1007 0207 15b3 0006 fw=2.42.5000 psid=MT_1090111023 column=24 warning=1
04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1090120019
04:00.1 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1090120019
05:00.0 1ff0 1572 0200 1ff0 0001
)";

// Catalog order 2.4.1, 2.3.5, 2.3.0 for the 04:00 board; nothing for 81:00.
const char *const kCatalog = R"(<catalog>
<nic name="Dual-port 10GbE adapter" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.4.1" fwFile="a.bin"/>
<nic name="Dual-port 10GbE adapter" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.3.5" fwFile="b.bin"/>
<nic name="Dual-port 10GbE adapter" venid="15B3" devid="1003" subvenid="15B3" PSID="MT_1090120019" subdevid="0050" rom="2.3.0" fwFile="c.bin"/>
</catalog>
)";

const std::string kRule(98, '#');

// Strips the banner after checking its frame; fails when it is not there.
std::string after_banner(const std::string &out) {
    const std::string head = "\n" + kRule + "\nFerrowave\n";
    EXPECT_EQ(out.substr(0, head.size()), head);
    size_t close = out.find(kRule + "\n\n", head.size());
    EXPECT_NE(close, std::string::npos);
    if (close == std::string::npos)
        return out;
    // Display name and copyright: exactly two lines between the rules.
    std::string inner = out.substr(head.size(), close - head.size());
    EXPECT_EQ(std::count(inner.begin(), inner.end(), '\n'), 1) << inner;
    return out.substr(close + kRule.size() + 2);
}

// The diagnostics file named on the console (the kit's take_diagnostics);
// *found tells whether it was named and there.
std::string take_diagnostics(const RunResult &r, bool *found) {
    const std::optional<std::string> text = ::take_diagnostics(r);
    *found = text.has_value();
    return text.value_or("");
}

std::string replace_diagnostics_name(const std::string &out) {
    return std::regex_replace(out, std::regex("/\\S*/data[A-Za-z0-9]{6}"), "/tmp/dataXXXXXX");
}

TEST(InventoryTest, ListsAdaptersAndPrintsTheListingBlocks) {
    SimulatedServer s(kServer);
    s.write_catalog(kCatalog);
    RunResult r = s.run({"-c"});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // Every query succeeded: the diagnostics file was left empty and removed.
    bool found = true;
    take_diagnostics(r, &found);
    EXPECT_FALSE(found);

    const std::string header = " PCI-ID              \t\tNIC\n";
    const std::string columns =
        "     (Installed)           (Available)\n"
        "     Image      Version      Image        Version     \t\tInterface\n" +
        std::string(72, '-') + "\n";
    const std::string expected =
        "List of Network Adapters detected on the Server.................\n"
        "[0] 04:00.0 Mellanox Technologies\n"
        "[1] 05:00.0 Vendor 1ff0\n"
        "[2] 81:00.0 Mellanox Technologies\n"
        "\nIf PSID or FW_Version is not found for some interfaces, please check /tmp/dataXXXXXX\n\n"
        "\nInfiniband card info for 04:00.0 = FW_VERSION 2.3.0, BUS_INFO 0000:04:00.0, PSID "
        "MT_1090120019\n"
        "0:4:0.0\n"
        "DEVICE INFO---------->15b3 1003 15b3 50\n"
        "pciIdString-------------->15B3-1003-15B3-0050-MT_1090120019\n\n"
        "Interface 05:00.0 is not Mellanox one.\n"
        "\nInfiniband card info for 81:00.0 = FW_VERSION 2.42.5000, BUS_INFO 0000:81:00.0, PSID "
        "MT_1090111023\n"
        "0:81:0.0\n"
        "DEVICE INFO---------->15b3 1007 15b3 6\n"
        "pciIdString-------------->15B3-1007-15B3-0006-MT_1090111023\n\n" +
        header + "15B3-1003-15B3-0050 \tDual-port 10GbE adapter \n\n" + columns +
        "      ROM       2.3.0    ROM\t\t     2.3.0\t\t04:00.0\n"
        "                               \t\t     2.3.5\t\t04:00.0\n"
        "                               \t\t     2.4.1\t\t04:00.0\n"
        "\n" +
        header + "15B3-1007-15B3-0006 \t \n\n" + columns +
        "      ROM       2.42.5000    ROM\t\tNothing\t\t\t81:00.0\n"
        "\n";
    EXPECT_EQ(replace_diagnostics_name(after_banner(r.out)), expected);

    // One query per vendor port, only for the lowest function; the queries
    // run at once, so their record may come in any order.
    std::vector<std::vector<std::string>> queries = {{"./nic_fw/mstflint", "-d", "04:00.0", "q"},
                                                     {"./nic_fw/mstflint", "-d", "81:00.0", "q"}};
    std::vector<std::vector<std::string>> calls = s.tool_calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, queries);

    std::vector<LogEntry> log = s.log_entries();
    ASSERT_EQ(log.size(), 1u) << s.log();
    EXPECT_EQ(log[0].tag, "[ERROR]    ");
    EXPECT_TRUE(is_ctime_stamp(log[0].stamp)) << log[0].stamp;
    EXPECT_EQ(log[0].text, "For 81:00.0 no matching firmware file in XML\n");
}

TEST(InventoryTest, LowestAcceptedFunctionStandsForTheDevice) {
    // Function 0 is a bridge, function 1 an Ethernet controller.
    SimulatedServer s(R"(
04:00.0 15b3 1003 0600 15b3 0050
04:00.1 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1
06:00.0 15b3 1003 0280 15b3 0050
)");
    s.write_catalog("<c/>");
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("[0] 04:00.1 Mellanox Technologies\n[1] 06:00.0 Mellanox Technologies\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Nothing\t\t\t04:00.1\n"), std::string::npos) << r.out;
    bool found = false;
    std::string diagnostics = take_diagnostics(r, &found);
    // 06:00.0 is not described to the flash tool, so its queries fail.
    EXPECT_EQ(diagnostics.find("FWUPG_ERROR: get_firmware_info filed RC = 1\n"), 2u) << diagnostics;
    EXPECT_NE(diagnostics.find(
                  "\n\nFWUPG_ERROR: PSID or FW_Version is not found for 06:00.0 interface\n"),
              std::string::npos)
        << diagnostics;
}

TEST(InventoryTest, MissingQueryLinesMakeAPortUnusable) {
    SimulatedServer s(R"(
04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0
05:00.0 15b3 1003 0200 15b3 0050 psid=MT_1
06:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1
)");
    s.write_catalog("<c/>");
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 0);
    bool found = false;
    std::string diagnostics = take_diagnostics(r, &found);
    EXPECT_TRUE(found);
    // One failed query and the summary line for each of the two ports.
    EXPECT_NE(diagnostics.find("PSID or FW_Version is not found for 04:00.0 interface\n"),
              std::string::npos);
    EXPECT_NE(diagnostics.find("PSID or FW_Version is not found for 05:00.0 interface\n"),
              std::string::npos);
    EXPECT_EQ(diagnostics.find("06:00.0"), std::string::npos);
    size_t failures = 0;
    for (size_t at = 0;
         (at = diagnostics.find("get_firmware_info filed RC = 1", at)) != std::string::npos; at++)
        failures++;
    EXPECT_EQ(failures, 2u);
    // Only the fully queried port gets a listing block.
    EXPECT_EQ(r.out.find("Infiniband card info for 04:00.0"), std::string::npos);
    EXPECT_EQ(r.out.find("Infiniband card info for 05:00.0"), std::string::npos);
    EXPECT_NE(r.out.find("Nothing\t\t\t06:00.0\n"), std::string::npos);
    EXPECT_EQ(r.out.find(" PCI-ID "), r.out.rfind(" PCI-ID "));
}

TEST(InventoryTest, MissingCatalogIsFatalOnlyWhenAPortNeedsIt) {
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1\n");
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.find(" PCI-ID "), std::string::npos);
    RunResult again = s.run({"-c"});
    EXPECT_EQ(again.exit_code, 1);
    // Both runs appended to the same log.
    std::vector<LogEntry> log = s.log_entries();
    ASSERT_EQ(log.size(), 2u) << s.log();
    for (const LogEntry &e : log) {
        EXPECT_EQ(e.tag, "[ERROR]    ");
        EXPECT_TRUE(is_ctime_stamp(e.stamp));
        EXPECT_EQ(e.text, "Unable to open nic_fw/NICFWData.xml\n");
    }
    bool found = false;
    take_diagnostics(r, &found);
    take_diagnostics(again, &found);

    // Without a usable port the catalog is never opened: the log has only
    // the failed query, and -c keeps its status.
    SimulatedServer unqueried("04:00.0 15b3 1003 0200 15b3 0050 query=fail\n");
    RunResult quiet = unqueried.run({"-c"});
    EXPECT_EQ(quiet.exit_code, 0);
    std::vector<LogEntry> said = unqueried.log_entries();
    ASSERT_EQ(said.size(), 1u) << unqueried.log();
    EXPECT_EQ(said[0].text.rfind("Could not query interface 04:00.0: ", 0), 0u) << said[0].text;
    take_diagnostics(quiet, &found);
}

TEST(InventoryTest, NoNetworkAdapter) {
    SimulatedServer s(""); // a lone host bridge
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("NO Interface Found\n"), std::string::npos);
    EXPECT_NE(r.err.find("FWUPG_ERROR: get_interface_list filed RC = 1\n"), std::string::npos);
    EXPECT_EQ(r.out.find(" PCI-ID "), std::string::npos);
    bool found = true;
    take_diagnostics(r, &found);
    EXPECT_FALSE(found) << "nothing was diagnosed, yet the file was left behind";
}

} // namespace

namespace {

TEST(InventoryTest, UnreadableSysfsIdentityIsFatal) {
    SimulatedServer s(
        "04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1 omit=subsystem_device\n");
    s.write_catalog("<c/>");
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(
        r.err.find(
            "ERROR: could not open /sys/bus/pci/devices/0000:04:00.0/subsystem_device (errno=2), "),
        std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\n\nFWUPG_ERROR: RC = 1\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("DEVICE INFO"), std::string::npos);
    bool found = false;
    take_diagnostics(r, &found);
}

} // namespace

namespace {

// What a run shows a user or a script, made comparable between runs: the
// console with the diagnostics file's name replaced, the diagnostics file,
// the log without its time stamps, the report, the exit status.
struct Seen {
    int status = -1;
    std::string out, err, diagnostics, log, report;
    bool operator==(const Seen &) const = default;
};

Seen seen_of(SimulatedServer &s, const std::vector<std::string> &args, const std::string &jobs) {
    std::remove(s.path("mstflint.log").c_str());
    std::remove(s.path("nicdiscovery.xml").c_str());
    // A TMPDIR of the run's own: -d does not name the diagnostics file.
    const std::string tmp = "tmp-" + args[0] + "-" + jobs;
    s.write_file(tmp + "/.keep", "");
    RunOptions options;
    options.env = {{"RUNPAK_QUERY_JOBS", jobs}};
    options.tmpdir = s.path(tmp);
    RunResult r = s.run_with(args, options);
    Seen seen;
    seen.status = r.exit_code;
    seen.out = replace_diagnostics_name(r.out);
    seen.err = r.err;
    for (const std::string &name : s.list_dir(tmp))
        if (name.rfind("data", 0) == 0)
            seen.diagnostics += s.file(tmp + "/" + name);
    for (const LogEntry &e : s.log_entries())
        seen.log += e.tag + e.text + "\n";
    if (s.exists("nicdiscovery.xml"))
        seen.report = s.file("nicdiscovery.xml");
    return seen;
}

// The queries run at once and answer in the reverse order of the ports'
// addresses; a failing port, one without PSID and good ones are mixed. What
// runpak prints and writes is the same as when they run one after another.
TEST(InventoryTest, QueriesAnsweringOutOfOrderChangeNothing) {
    SimulatedServer s(R"(
04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1 query_delay_ms=400
05:00.0 15b3 1003 0200 15b3 0050 query=fail query_delay_ms=300
06:00.0 1ff0 1572 0200 1ff0 0001
07:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 query_delay_ms=200
08:00.0 15b3 1007 0207 15b3 0006 fw=2.42.5000 psid=MT_2 column=24 query_delay_ms=100
09:00.0 15b3 1003 0200 15b3 0050 fw=2.3.5 psid=MT_1
)");
    s.write_catalog(kCatalog);
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{"-c"}, {"-d"}}) {
        SCOPED_TRACE(args[0]);
        Seen one_at_a_time = seen_of(s, args, "1");
        Seen at_once = seen_of(s, args, "16");
        // -d wrote a report without the two ports it could not query.
        EXPECT_EQ(at_once.status, args[0] == "-c" ? 0 : 2);
        EXPECT_EQ(at_once, one_at_a_time);
        EXPECT_EQ(at_once.out, one_at_a_time.out);
        EXPECT_EQ(at_once.diagnostics, one_at_a_time.diagnostics);
        EXPECT_EQ(at_once.log, one_at_a_time.log);
        // Both runs did see the failures, in address order.
        size_t failing = at_once.diagnostics.find("not found for 05:00.0");
        size_t no_psid = at_once.diagnostics.find("not found for 07:00.0");
        EXPECT_NE(failing, std::string::npos) << at_once.diagnostics;
        EXPECT_LT(failing, no_psid) << at_once.diagnostics;
        EXPECT_EQ(at_once.report.empty(), args[0] != "-d");
        size_t usable = 0;
        for (size_t at = 0;
             (at = at_once.out.find("Infiniband card info for ", at)) != std::string::npos; at++)
            usable++;
        EXPECT_EQ(usable, args[0] == "-c" ? 3u : 0u);
    }
    // One query per vendor port and run: five ports, four runs.
    EXPECT_EQ(s.query_calls().size(), 20u);
}

} // namespace

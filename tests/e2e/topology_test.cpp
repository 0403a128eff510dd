// SPDX-License-Identifier: GPL-2.0-or-later
// Servers built like real ones, end to end in every mode: adapters outside
// PCI domain 0, SR-IOV virtual functions on the host and in a virtual
// machine, and more adapters than the table holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "report_scenario.h"
#include "scenario.h"
#include "simulated_server.h"

using namespace report_e2e;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// The padding belongs to the tag: both constants are 11 characters wide, and log_texts is called
// with them in this form.
const char *const WARNING = "[WARNING]  ";
const char *const ERROR = "[ERROR]    ";
// The -c check takes the adapter list from the character after this text, so the line feed has to
// be part of it.
const std::string kListHeader =
    "List of Network Adapters detected on the Server.................\n";

// A board of device ID 1015, whose virtual functions have the ID 1016: the
// ID database names 1016 a virtual function.
std::string lx(const std::string &addr, const std::string &fw, const std::string &psid,
               const std::string &extra = "") {
    // The line feed at the end lets descriptions of several boards be joined with plus. extra
    // carries further options, such as the number and place of virtual functions.
    return addr + " 15b3 1015 0200 15b3 0003 fw=" + fw + " psid=" + psid + " " + extra + "\n";
}

std::string lx_entry(const std::string &devid, const std::string &psid, const std::string &rom,
                     const std::string &file) {
    // Vendor, subsystem vendor and subsystem ID agree with the boards lx describes. The device ID
    // is a parameter, so that an entry can name either the physical or the virtual functions.
    return "  <fw name=\"Dual-port 25GbE adapter\" venid=\"15B3\" devid=\"" + devid +
           "\" subvenid=\"15B3\" PSID=\"" + psid + "\" subdevid=\"0003\" rom=\"" + rom +
           "\" fwFile=\"" + file + "\"/>\n";
}

std::string vf_note(int count) {
    return "Left out " + std::to_string(count) +
           " SR-IOV virtual function(s): their firmware is their physical function's.\n";
}

std::string listed(const std::vector<std::string> &addresses, const std::string &vendor) {
    // The index is the position in the vector, so the addresses must be given in the order the
    // program lists them. One vendor name serves all of them; a mixed list is written out by hand.
    std::string out;
    for (size_t i = 0; i < addresses.size(); i++)
        out += "[" + std::to_string(i) + "] " + addresses[i] + " " + vendor + "\n";
    return out;
}

std::string hex_address(unsigned bus, const char *rest = ":00.0") {
    const char *digits = "0123456789abcdef";
    // The braces build a string from two characters, the high and the low digit of the bus. 0x13
    // gives "13:00.0", and with ":10.1" as rest it gives "13:10.1". Higher bits than the low eight
    // are dropped.
    return std::string{digits[(bus >> 4) & 0xf], digits[bus & 0xf]} + rest;
}

// The version is the one the board must report after the image has been burnt through this
// address.
struct Burn {
    std::string address, image, version;
};

struct Image {
    std::string name, psid, version;
};

// One server and what each mode must do with it. The cases are filled by position in topologies(),
// so a new field in the middle shifts the values of every case written there.
struct ServerCase {
    // The name becomes part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char *name;
    const char *server; // what it is built like, and what a wrong handling breaks
    std::string description;
    std::string catalog;
    std::vector<Image> images;
    std::string list;                 // the adapter list after its header, up to the blank line
    std::string console;              // more that -c prints ("": nothing)
    // An empty list demands that no query is made at all. Its length also sets how many answers
    // the interactive run receives.
    std::vector<std::string> queried; // each queried once; the queries run at once
    std::vector<Burn> burns;          // in order, in every upgrade mode and -u of the report
    int upgrade_status;               // interactive and -s
    int report_status;                // -d; the report lists the adapters burnt
    // If false, the -d run must leave no report and the -u step is skipped.
    bool report_written;
    std::vector<std::string> warnings;        // exact "[WARNING]  " texts of every inventory
    std::vector<std::string> hidden;          // addresses no console, log, argument or report names
    std::vector<std::string> report_warnings; // the warnings of -d, when they differ
};

// GoogleTest finds this function by its name and prints the short case name in messages, instead
// of the bytes of the structure.
void PrintTo(const ServerCase &c, std::ostream *os) {
    *os << c.name;
}

// The bus, device and function parts of an address, as the report writes them.
std::string bus_fields(const std::string &addr) {
    // A full address such as "0001:04:00.0" has 12 characters, and dropping the first five leaves
    // "04:00.0". That becomes "busnumber=04;devicenumber=00;funcnumber=0;", without the domain.
    std::string short_form = addr.size() == 12 ? addr.substr(5) : addr;
    return "busnumber=" + short_form.substr(0, 2) + ";devicenumber=" + short_form.substr(3, 2) +
           ";funcnumber=" + short_form.substr(6) + ";";
}

std::vector<ServerCase> topologies() {
    std::vector<ServerCase> t;
    const std::string mlx = "Mellanox Technologies";

    // The boards have different PSIDs, images and target versions, so an exchange of the two
    // addresses shows up as a wrong burn. The console line "1:4:0.0" is 0001:04:00.0 without its
    // leading zeros.
    t.push_back({"TwoDomainsSameAddress",
                 "two adapters at 04:00.0 in domains 0000 and 0001: both examined, each burnt "
                 "through its own address",
                 adapter("04:00.0", "2.3.0", "P_A") + adapter("0001:04:00.0", "2.3.0", "P_B"),
                 catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.6", "b.bin")}),
                 {{"a.bin", "P_A", "2.3.5"}, {"b.bin", "P_B", "2.3.6"}},
                 listed({"04:00.0", "0001:04:00.0"}, mlx),
                 "\nInfiniband card info for 0001:04:00.0 = FW_VERSION 2.3.0, BUS_INFO "
                 "0001:04:00.0, PSID P_B\n1:4:0.0\n",
                 {"04:00.0", "0001:04:00.0"},
                 {{"04:00.0", "a.bin", "2.3.5"}, {"0001:04:00.0", "b.bin", "2.3.6"}},
                 0,
                 0,
                 true,
                 {},
                 {},
                 {}});

    t.push_back({"LoneAdapterInDomain1",
                 "a lone adapter at 0001:81:00.0: handled as one in domain 0",
                 adapter("0001:81:00.0", "2.3.0", "P_A"),
                 catalog({entry("P_A", "2.3.5", "a.bin")}),
                 {{"a.bin", "P_A", "2.3.5"}},
                 listed({"0001:81:00.0"}, mlx),
                 "\nInfiniband card info for 0001:81:00.0 = FW_VERSION 2.3.0, BUS_INFO "
                 "0001:81:00.0, PSID P_A\n1:81:0.0\n",
                 {"0001:81:00.0"},
                 {{"0001:81:00.0", "a.bin", "2.3.5"}},
                 0,
                 0,
                 true,
                 {},
                 {},
                 {}});

    // Both functions appear in the list, but only the second is queried and burnt. The first has
    // no fw or psid in its description and is expected to get the console message instead.
    t.push_back({"OtherVendorInDomain0",
                 "another vendor's NIC at 0000:04:00.0 and the vendor's adapter at 0001:04:00.0: "
                 "neither taken for the other",
                 "04:00.0 1ff0 1572 0200 1ff0 0001\n" + adapter("0001:04:00.0", "2.3.0", "P_B"),
                 catalog({entry("P_B", "2.3.6", "b.bin")}),
                 {{"b.bin", "P_B", "2.3.6"}},
                 "[0] 04:00.0 Vendor 1ff0\n[1] 0001:04:00.0 Mellanox Technologies\n",
                 "Interface 04:00.0 is not Mellanox one.\n",
                 {"0001:04:00.0"},
                 {{"0001:04:00.0", "b.bin", "2.3.6"}},
                 0,
                 0,
                 true,
                 {},
                 {},
                 {}});

    // The passed-through function has no physfn link; only its device ID
    // tells. The stand-in would answer for it and the catalog names it.
    t.push_back({"VirtualMachineWithOnlyAVirtualFunction",
                 "a virtual machine that sees only a virtual function at 7870:00:02.0: no "
                 "adapter, no query, the status of a server without one",
                 "7870:00:02.0 15b3 1016 0200 15b3 0003 fw=14.1.0 psid=P_V\n",
                 catalog({lx_entry("1016", "P_V", "14.2.0", "v.bin")}),
                 {{"v.bin", "P_V", "14.2.0"}},
                 vf_note(1),
                 "NO Interface Found\n",
                 {},
                 {},
                 1,
                 1,
                 false,
                 {},
                 {"7870:00:02.0"},
                 {"No Mellanox NICs discovered\n"}});

    // The virtual functions' device ID 1008 is not in the ID database: only
    // their physfn link tells them from adapters.
    std::vector<std::string> vfs_of_one;
    // Seven virtual functions fill 04:00.1 to 04:00.7, and the eighth moves on to the next device
    // as 04:01.0. The list is written out because these addresses must stay hidden.
    for (const char *a :
         {"04:00.1", "04:00.2", "04:00.3", "04:00.4", "04:00.5", "04:00.6", "04:00.7", "04:01.0"})
        vfs_of_one.push_back(a);
    t.push_back({"EightVirtualFunctions",
                 "an adapter with 8 virtual functions: one adapter, one query, one burn",
                 lx("04:00.0", "14.1.0", "P_L", "vfs=8 vf_device=1008"),
                 catalog({lx_entry("1015", "P_L", "14.2.0", "l.bin")}),
                 {{"l.bin", "P_L", "14.2.0"}},
                 listed({"04:00.0"}, mlx) + vf_note(8),
                 "",
                 {"04:00.0"},
                 {{"04:00.0", "l.bin", "14.2.0"}},
                 0,
                 0,
                 true,
                 {},
                 vfs_of_one,
                 {}});

    // This copies the case pushed just before, so the two must stay next to each other. It is a
    // copy and not a reference because push_back may move the elements.
    ServerCase vf_id_listed = t.back();
    vf_id_listed.name = "VirtualFunctionIdInTheCatalog";
    vf_id_listed.server = "the same with the virtual functions' device ID in the catalog: still "
                          "burnt once, through the physical function";
    // Both entries lead to the same PSID and image. Taking the virtual functions for adapters
    // would therefore give extra burns rather than a missing catalog entry.
    vf_id_listed.catalog = catalog(
        {lx_entry("1015", "P_L", "14.2.0", "l.bin"), lx_entry("1008", "P_L", "14.2.0", "l.bin")});
    t.push_back(vf_id_listed);

    // Two ports per board, 127 virtual functions each: 256 functions on the
    // board's bus, 32 devices, so four boards would fill the table.
    std::string big;
    std::vector<std::string> boards;
    std::vector<Burn> big_burns;
    for (unsigned bus = 0x10; bus < 0x14; bus++) {
        // Counting functions on the bus from 0, the first port's virtual functions take 2 to 128,
        // that is 00.2 to 10.0. The second port's begin at 129, written 10.1, and end at 255,
        // written 1f.7, so the ranges meet without overlap.
        big += lx(hex_address(bus), "14.1.0", "P_L", "vfs=127 vf_at=" + hex_address(bus, ":00.2"));
        big += lx(hex_address(bus, ":00.1"), "14.1.0", "P_L",
                  "vfs=127 vf_at=" + hex_address(bus, ":10.1"));
        // Only the first port of each board is expected in the list, the queries and the burns,
        // because the second port belongs to the same board.
        boards.push_back(hex_address(bus));
        big_burns.push_back({hex_address(bus), "l.bin", "14.2.0"});
    }
    // The fifth adapter has the highest bus number, so it comes after all the virtual functions
    // and would be the one lost if they took up table entries.
    big += adapter("90:00.0", "2.3.0", "P_A");
    boards.push_back("90:00.0");
    big_burns.push_back({"90:00.0", "a.bin", "2.3.5"});
    // The note counts 4 boards with 2 ports of 127 functions, 1016 in all. The two hidden
    // addresses are the first virtual function of the first board and the last one of the last
    // board.
    t.push_back(
        {"VirtualFunctionsDoNotFillTheTable",
         "four dual-port adapters with 127 virtual functions per port and a fifth "
         "adapter: the fifth is examined and updated",
         big,
         catalog({lx_entry("1015", "P_L", "14.2.0", "l.bin"), entry("P_A", "2.3.5", "a.bin")}),
         {{"l.bin", "P_L", "14.2.0"}, {"a.bin", "P_A", "2.3.5"}},
         listed(boards, mlx) + vf_note(4 * 2 * 127),
         "",
         boards,
         big_burns,
         0,
         0,
         true,
         {},
         {"10:00.2", "13:1f.7"},
         {}});

    // 101 vendor adapters and another vendor's NIC after them.
    std::string crowd;
    std::vector<std::string> first_100;
    std::vector<Burn> crowd_burns;
    // The buses run from 0x10 to 0x74, which makes 101 adapters.
    for (unsigned bus = 0x10; bus < 0x10 + 101; bus++) {
        crowd += adapter(hex_address(bus), "2.3.0", "P_A");
        // The first 100 end at bus 0x73. The adapter at 74:00.0 gets no expected query or burn,
        // only the warning.
        if (bus < 0x10 + 100) {
            first_100.push_back(hex_address(bus));
            crowd_burns.push_back({hex_address(bus), "a.bin", "2.3.5"});
        }
    }
    crowd += "75:00.0 1ff0 1572 0200 1ff0 0001\n";
    // The 100 adapters in the table are still burnt, but upgrades and -d end with status 2. The
    // hidden text makes sure that the other vendor's NIC at 75:00.0 does not get the warning meant
    // for adapters left out.
    t.push_back({"MoreAdaptersThanTheTableHolds",
                 "101 vendor adapters, more than the table's 100: the last one is named in the "
                 "log and no run that would burn passes for complete",
                 crowd,
                 catalog({entry("P_A", "2.3.5", "a.bin")}),
                 {{"a.bin", "P_A", "2.3.5"}},
                 listed(first_100, mlx),
                 "",
                 first_100,
                 crowd_burns,
                 2,
                 2,
                 true,
                 {"Interface 74:00.0 is not examined: more than 100 network adapters on this "
                  "server\n"},
                 {"75:00.0 is not examined"},
                 {}});
    return t;
}

// This has to come before the run, because the catalog and the images are what the program chooses
// its burns from.
void set_up(SimulatedServer &s, const ServerCase &t) {
    s.write_catalog(t.catalog);
    for (const Image &i : t.images)
        s.add_image(i.name, i.psid, i.version);
}

// The interactive call is the silent one without its second argument, which is the "-s" that
// follows the tool's path.
std::vector<std::string> burn_args(const Burn &b, bool silent_run) {
    std::vector<std::string> args = silent_burn(b.address, b.image);
    if (!silent_run)
        args.erase(args.begin() + 1);
    return args;
}

// The inventory's warnings are exactly the expected ones.
void check_warnings(const SimulatedServer &s, const std::vector<std::string> &warnings) {
    // The whole list is compared, so an extra, missing or reordered warning fails, and an empty
    // list demands that there is none.
    EXPECT_EQ(log_texts(s, WARNING), warnings) << s.log();
}

// No hidden address shows anywhere.
void check_hidden(const SimulatedServer &s, const ServerCase &t, const RunResult &r,
                  const std::string &report = "") {
    // Console, log and report are searched for the text anywhere. Without a report the default
    // empty string is searched, which finds nothing and passes.
    for (const std::string &h : t.hidden) {
        EXPECT_EQ(r.out.find(h), std::string::npos) << h << " in\n" << r.out;
        EXPECT_EQ(s.log().find(h), std::string::npos) << h << " in\n" << s.log();
        EXPECT_EQ(report.find(h), std::string::npos) << h << " in\n" << report;
        // Tool arguments are compared as a whole, so an argument that merely contains a hidden
        // text is not caught here.
        for (const auto &call : s.tool_calls())
            for (const std::string &arg : call)
                EXPECT_NE(arg, h);
    }
}

void check_burnt(const SimulatedServer &s, const ServerCase &t, bool silent_run) {
    // The versions show that each board has its image, and the calls show how it got there.
    // Sorting keeps duplicates, so a board burnt twice fails even though its version is right.
    Calls expected;
    for (const Burn &b : t.burns) {
        expected.push_back(burn_args(b, silent_run));
        EXPECT_EQ(s.installed_version(b.address), b.version) << b.address;
    }
    // Burns run side by side: they start in any order.
    Calls burnt = s.burn_calls();
    std::sort(burnt.begin(), burnt.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(burnt, expected);
}

class Topology : public testing::TestWithParam<ServerCase> {};

// Each mode starts from a newly built server, because a burn changes the installed versions and
// the records of calls and log texts would add up. Only -u reuses the server of the -d run, whose
// report it needs.
TEST_P(Topology, EveryMode) {
    {
        const ServerCase &t = GetParam();
        SCOPED_TRACE(t.server);
        Calls queries;
        for (const std::string &a : t.queried)
            queries.push_back({"./nic_fw/mstflint", "-d", a, "q"});
        std::sort(queries.begin(), queries.end());
        // The queries run at once: their record may come in any order.
        auto queried = [](const SimulatedServer &s) {
            Calls calls = s.query_calls();
            std::sort(calls.begin(), calls.end());
            return calls;
        };

        {
            SCOPED_TRACE("-c");
            SimulatedServer s(t.description);
            set_up(s, t);
            RunResult r = s.run({"-c"});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            // If the header is missing, from is npos and the next search finds nothing either. The
            // assertion after it then stops the test before substr could throw on a position past
            // the end.
            size_t from = r.out.find(kListHeader);
            size_t to = r.out.find("\nIf PSID or FW_Version", from);
            ASSERT_NE(to, std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(from + kListHeader.size(), to - from - kListHeader.size()),
                      t.list);
            // An empty console text is found at position 0, so cases without extra output pass
            // here.
            EXPECT_NE(r.out.find(t.console), std::string::npos) << r.out;
            // The whole output may mention virtual functions as often as the expected list does,
            // so the note can't appear a second time outside the list.
            EXPECT_EQ(count_of(r.out, "SR-IOV"), count_of(t.list, "SR-IOV")) << r.out;
            EXPECT_EQ(queried(s), queries);
            EXPECT_TRUE(s.burn_calls().empty());
            // Every examined adapter gets its listing block, by its own address.
            for (const std::string &a : t.queried)
                EXPECT_NE(r.out.find("\t\t" + a + "\n"), std::string::npos) << a;
            check_warnings(s, t.warnings);
            check_hidden(s, t, r);
            take_diagnostics(r);
        }
        for (bool silent_run : {false, true}) {
            SCOPED_TRACE(silent_run ? "-s" : "interactive");
            SimulatedServer s(t.description);
            set_up(s, t);
            // One "y" is supplied for each queried adapter. With no adapter the input is empty,
            // and the run has to end without an answer.
            std::string answers;
            for (size_t k = 0; k < t.queried.size(); k++)
                answers += "y\n";
            RunResult r = silent_run ? s.run({"-s"}) : s.run({}, answers);
            EXPECT_EQ(r.exit_code, t.upgrade_status) << r.out << r.err << s.log();
            EXPECT_EQ(queried(s), queries);
            check_burnt(s, t, silent_run);
            // Silent: nothing of the listing, the note on virtual functions included.
            bool note = !silent_run && t.list.find("SR-IOV") != std::string::npos;
            EXPECT_EQ(count_of(r.out, "SR-IOV"), note ? 1u : 0u) << r.out;
            if (!silent_run && t.upgrade_status == 2) {
                EXPECT_NE(r.out.find("\nNIC firmware update completed with errors. \n"),
                          std::string::npos)
                    << r.out;
            }
            check_warnings(s, t.warnings);
            check_hidden(s, t, r);
            take_diagnostics(r);
        }
        {
            SCOPED_TRACE("-d, then -u of its report");
            SimulatedServer s(t.description);
            set_up(s, t);
            RunResult r = s.run({"-d"});
            EXPECT_EQ(r.exit_code, t.report_status) << r.err << s.log();
            EXPECT_EQ(queried(s), queries);
            EXPECT_EQ(r.out.find("SR-IOV"), std::string::npos) << r.out;
            // An empty report_warnings means that -d warns like the other modes. It can't express
            // that -d should stay silent where the others warn.
            check_warnings(s, t.report_warnings.empty() ? t.warnings : t.report_warnings);
            ASSERT_EQ(s.exists("nicdiscovery.xml"), t.report_written);
            if (!t.report_written) {
                check_hidden(s, t, r);
                // This return leaves the whole test, which is fine because the -d step is the last
                // one. A step added after it would be skipped for servers without a report.
                return;
            }
            std::string report = s.file("nicdiscovery.xml");
            check_hidden(s, t, r, report);
            std::vector<ReportDevice> devices = parse_report(report);
            // The loop indexes the burns by the report's devices, so the counts must agree before
            // it starts. The comparison also requires the report to keep the order of the burns.
            ASSERT_EQ(devices.size(), t.burns.size());
            for (size_t k = 0; k < devices.size(); k++) {
                const std::string &a = t.burns[k].address;
                EXPECT_EQ(devices[k].fields.rfind("device_id=" + a + ";", 0), 0u)
                    << devices[k].fields;
                // The leading semicolon ties the match to the start of a field. device_id carries
                // the domain, while the bus fields never do: 0001:04:00.0 still gives
                // busnumber=04.
                EXPECT_NE(devices[k].fields.find(";" + bus_fields(a)), std::string::npos)
                    << devices[k].fields;
            }

            // Emptying both files removes the queries and warnings of the -d run, so the checks
            // below see what -u did and nothing else.
            s.write_file("nic_fw/mstflint.calls", "");
            s.write_file("mstflint.log", "");
            // The report names the addresses: no look at the bus.
            RunOptions no_bus;
            no_bus.no_testbed = true;
            r = s.run_with({"-u", "nicdiscovery.xml"}, no_bus);
            EXPECT_EQ(r.exit_code, 0) << r.out << s.log();
            // Each adapter is asked what it runs right before its burn.
            Calls asked;
            // These calls are not sorted, unlike in the other modes: the queries of -u must come
            // one after another in the order of the report.
            for (const Burn &b : t.burns)
                asked.push_back({"./nic_fw/mstflint", "-d", b.address, "q"});
            EXPECT_EQ(s.query_calls(), asked);
            check_burnt(s, t, true);
            EXPECT_TRUE(log_texts(s, ERROR).empty()) << s.log();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, Topology, testing::ValuesIn(topologies()),
                         [](const testing::TestParamInfo<ServerCase> &info) {
                             // The case name replaces the default index, so a single server can be
                             // selected by its name in a test filter.
                             return std::string(info.param.name);
                         });

// Reports written by hand: as the program wrote them before domains were
// told apart, and with a device_id that names a domain. Both boards have
// the report's version 2.3.5 in the catalog.
TEST(TopologyReport, DeviceIdNamesTheDomain) {
    // The boards differ in domain and PSID only, and both start at 2.3.0. Any burn that reaches
    // the wrong domain is therefore visible in the installed versions.
    const std::string server =
        adapter("05:00.0", "2.3.0", "P_A") + adapter("0001:05:00.0", "2.3.0", "P_B");
    auto with_id = [](const std::string &device_id, const std::string &psid) {
        std::string d = report_device_at("05:00.0", psid, "upgrade");
        // The nine characters are 05:00.0 and its two quotes. Only this first quoted address
        // changes, and the bus fields keep naming 05:00.0, which makes the case with bus 04
        // contradict itself.
        d.replace(d.find("\"05:00.0\""), 9, "\"" + device_id + "\"");
        return d;
    };
    struct Case {
        const char *breaks;
        std::string device;
        int status;
        Calls burns;
        std::vector<std::string> errors; // exact "[ERROR]    " texts
    } cases[] = {
        {"a report of a domain-0 adapter as the program always wrote it: read as before",
         report_device_at("05:00.0", "P_A", "upgrade"),
         0,
         {silent_burn("05:00.0", "a.bin")},
         {}},
        {"device_id naming domain 0001: burnt there, not in domain 0",
         with_id("0001:05:00.0", "P_B"),
         0,
         {silent_burn("0001:05:00.0", "b.bin")},
         {}},
        {"device_id naming domain 0000: the flash tool still gets the short address",
         with_id("0000:05:00.0", "P_A"),
         0,
         {silent_burn("05:00.0", "a.bin")},
         {}},
        {"device_id whose bus disagrees with busnumber: refused, nothing burnt",
         with_id("0001:04:00.0", "P_B"),
         2,
         {},
         {"read_discovery_report: device_id \"0001:04:00.0\" of device 0 disagrees with its "
          "busnumber, devicenumber and funcnumber \"05:00.0\"\n",
          "read_discovery_report: Unusable PCI address \"\" of device 0 (0001:04:00.0)\n",
          "read_discovery_report: Error at read_NIC_FW_xml_file\n"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s(server);
        s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin"), entry("P_B", "2.3.5", "b.bin")}));
        s.add_image("a.bin", "P_A", "2.3.5");
        s.add_image("b.bin", "P_B", "2.3.5");
        // Each report holds a single device, so a status and the logged errors belong to that
        // device alone.
        s.write_file("report.xml", discovery_report({c.device}));
        RunResult r = s.run({"-u", "report.xml"});
        EXPECT_EQ(r.exit_code, c.status) << r.out << s.log();
        EXPECT_EQ(s.burn_calls(), c.burns);
        EXPECT_EQ(log_texts(s, ERROR), c.errors) << s.log();
        // Index 4 is the address in a silent burn, after the tool, "-s", "-y" and "-d". The test
        // for an empty list comes first, because the refused report has no burn to look at.
        bool domain_1 = !c.burns.empty() && c.burns[0][4] == "0001:05:00.0";
        bool domain_0 = !c.burns.empty() && !domain_1;
        // One board at most may reach 2.3.5. For the refused report both flags are false, so both
        // boards must still be at 2.3.0.
        EXPECT_EQ(s.installed_version("05:00.0"), domain_0 ? "2.3.5" : "2.3.0");
        EXPECT_EQ(s.installed_version("0001:05:00.0"), domain_1 ? "2.3.5" : "2.3.0");
    }
}

} // namespace

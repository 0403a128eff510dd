// SPDX-License-Identifier: GPL-2.0-or-later
// Tests of the test kit itself: the stand-in tools, the umockdev testbed and
// the helpers, independent of runpak's own behaviour.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "server_description.h"
#include "simulated_server.h"

namespace {

using Args = std::vector<std::string>;

std::string lower(std::string s) {
    // The loop changes the copy in place. The cast matters because tolower is undefined for
    // negative values other than EOF, which a plain char can hold for bytes above 127.
    for (auto &c : s)
        c = char(std::tolower((unsigned char)c));
    return s;
}

// Cuts a query value the way runpak reads it: the first line that contains
// the label (case ignored), from one character past the label, blanks
// removed, line feed dropped.
std::optional<std::string> cut_value(const std::string &output, const std::string &label) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The piece keeps its line feed, since the pop_back below removes the last character
        // whatever it is. The npos case needs its own branch: with start 0, npos - 0 + 1 wraps to
        // a count of 0, and a single unterminated line would be cut to nothing.
        std::string line =
            output.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        // The label may stand anywhere in the line, but the cut counts from the start of the line.
        // For "FW Version: 2.7.1000" the label has 10 characters, index 10 is the colon, and
        // copying starts at index 11.
        if (lower(line).find(lower(label)) != std::string::npos) {
            std::string value;
            for (size_t i = label.size() + 1; i < line.size(); ++i)
                if (line[i] != ' ')
                    value += line[i];
            // pop_back on an empty string is undefined, and the string is empty when the line ends
            // before the cut begins. A line "PSID:" with nothing but blanks and its line feed
            // yields "", which differs from the nullopt of a missing line.
            if (!value.empty())
                value.pop_back();
            return value;
        }
        // Without this stop, end + 1 would wrap from npos to 0 and the scan would begin again at
        // the first line forever.
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return std::nullopt;
}

// The line holding the label, without its line feed.
std::string line_with(const std::string &output, const std::string &label) {
    // The leading line feed ties the label to the start of a line. A label on the very first line
    // of the output is therefore not found, and the result is empty.
    size_t at = output.find("\n" + label);
    if (at == std::string::npos)
        return {};
    // The match begins at the line feed before the label, so the search for the end starts one
    // character later. If no further line feed follows, the count becomes huge and substr stops at
    // the end of the output.
    size_t end = output.find('\n', at + 1);
    return output.substr(at + 1, end - at - 1);
}

TEST(StandinQuery, AnswersWhatTheDescriptionStates) {
    struct Case {
        const char *options;
        // nullopt demands that the line be absent, while "" demands a line with no value.
        // Comparing the optionals as a whole checks presence and content together.
        std::optional<std::string> fw, psid;
        int column;
        bool warning;
    } cases[] = {
        // older board: values at column 18
        {"fw=2.7.1000 psid=MT_1090120019 column=18", "2.7.1000", "MT_1090120019", 18, false},
        // newer board with a warning first: values at column 24
        {"fw=16.35.2000 psid=MT_0000000008 column=24 warning=1", "16.35.2000", "MT_0000000008", 24,
         true},
        // missing PSID line: the query must not find any PSID
        {"fw=2.7.1000", "2.7.1000", std::nullopt, 18, false},
        // missing version line; empty PSID value still has its line
        {"psid=", std::nullopt, "", 18, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.options);
        // Each case gets its own server whose single board has fixed IDs, so the options alone
        // decide what the query answers.
        SimulatedServer s(std::string("04:00.0 15b3 1003 0200 15b3 0050 ") + c.options);
        RunResult r = s.run_direct({"./nic_fw/mstflint", "-d", "04:00.0", "q"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(cut_value(r.out, "FW Version"), c.fw);
        EXPECT_EQ(cut_value(r.out, "PSID"), c.psid);
        if (c.fw) {
            // cut_value throws blanks away, so the padding is checked here. "FW Version:" takes 11
            // characters: column 18 leaves 7 blanks, column 24 leaves 13, and the value starts at
            // the zero-based column.
            std::string expected = "FW Version:" + std::string(size_t(c.column) - 11, ' ') + *c.fw;
            EXPECT_EQ(line_with(r.out, "FW Version"), expected);
        }
        // rfind with position 0 can match at the start of the output only, which makes it a prefix
        // test. The comparison fails both for a missing warning and for an unexpected one.
        EXPECT_EQ(r.out.rfind("-W- ", 0) == 0, c.warning);
        // Several other fields, with a continued value, like the real output.
        EXPECT_NE(r.out.find("\nRom Info:"), std::string::npos);
        EXPECT_NE(r.out.find("\n" + std::string(size_t(c.column), ' ') + "type="),
                  std::string::npos);
    }
}

TEST(StandinQuery, UnknownOrFailingDeviceIsAnError) {
    // The board does state a version and a PSID, so the check below that no version line appears
    // shows that query=fail suppresses the answer and not merely the status.
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=1.2.3 psid=P query=fail");
    for (const char *address : {"04:00.0", "05:00.0"}) { // failing, then undescribed
        RunResult r = s.run_direct({"./nic_fw/mstflint", "-d", address, "q"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out.rfind(std::string("-E- Cannot open Device: ") + address + ". ", 0), 0u)
            << r.out;
        EXPECT_FALSE(cut_value(r.out, "FW Version"));
    }
}

TEST(StandinQuery, ReadsAddressesAsTheRealToolDoes) {
    // Both boards share bus, device and function and differ in domain and PSID, so the PSID in an
    // answer tells which one was reached. The one virtual function is placed at 04:00.4 by vf_at.
    SimulatedServer s(R"(04:00.0 15b3 1015 0200 15b3 0003 fw=14.1.0 psid=P_A vfs=1 vf_at=04:00.4
                       0001:04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=P_B)");
    struct Case {
        const char *address;
        std::optional<std::string> psid; // nullopt: refused
        const char *why;
    } cases[] = {
        {"04:00.0", "P_A", "three parts: domain 0000"},
        {"0000:04:00.0", "P_A", "the same function with its domain"},
        {"0001:04:00.0", "P_B", "another domain, same bus, device and function"},
        {"0002:04:00.0", std::nullopt, "a domain the server does not have"},
        {"0001:04:00.1", std::nullopt, "a function the server does not have"},
        {"1:04:00.0", std::nullopt, "a domain not in four digits"},
        // A virtual function answers with its physical function's flash.
        {"04:00.4", "P_A", "a virtual function"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        RunResult r = s.run_direct({"./nic_fw/mstflint", "-d", c.address, "q"});
        EXPECT_EQ(r.exit_code, c.psid ? 0 : 1) << r.out;
        // For a refused address the expected value is nullopt, so a PSID line next to the error
        // status would fail here as well.
        EXPECT_EQ(cut_value(r.out, "PSID"), c.psid) << r.out;
    }

    // A burn in domain 0001 changes that domain's board only.
    s.add_image("b.bin", "P_B", "2.9.1000");
    RunResult r = s.run_direct(
        {"./nic_fw/mstflint", "-y", "-d", "0001:04:00.0", "-i", "./nic_fw/b.bin", "b"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.installed_version("0001:04:00.0"), "2.9.1000");
    EXPECT_EQ(s.installed_version("04:00.0"), "14.1.0");
}

TEST(StandinBurn, SuccessUpdatesTheDeviceAndIsRecorded) {
    // The first two functions are ports of one board. The third carries the same PSID on another
    // bus, so a burn that chose boards by PSID instead of address would change its version too.
    SimulatedServer s(R"(04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1 column=18
                       04:00.1 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1  # second port
                       81:00.0 15b3 1007 0207 15b3 0006 fw=2.7.1000 psid=MT_1)");
    s.add_image("fw-a.bin", "MT_1", "2.9.1000");
    RunResult r =
        s.run_direct({"./nic_fw/mstflint", "-y", "-d", "04:00.0", "-i", "./nic_fw/fw-a.bin", "b"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(s.installed_version("04:00.0"), "2.9.1000");
    EXPECT_EQ(s.installed_version("04:00.1"), "2.9.1000"); // same device, same flash
    EXPECT_EQ(s.installed_version("81:00.0"), "2.7.1000");
    // The description's own comment must still be in nic_fw/server.conf after the burn has changed
    // the installed version.
    EXPECT_NE(s.file("nic_fw/server.conf").find("# second port"), std::string::npos);

    // argv[0] is recorded as given, not as the executable's path.
    r = s.run_direct({"bash", "-c", "exec -a mstflint ./nic_fw/mstflint -d 04:00.0 q"});
    // This query runs in a new process and still reports the burnt version, so the change outlives
    // the call that made it.
    EXPECT_EQ(cut_value(r.out, "FW Version"), "2.9.1000");

    r = s.run_direct(
        {"./nic_fw/mstflint", "-s", "-y", "-d", "81:00.0", "-i", "./nic_fw/fw-a.bin", "b"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(s.installed_version("81:00.0"), "2.9.1000");

    // The expected calls are in the order they were made, and "-s" is kept where it stood, because
    // the whole argument vectors are compared.
    std::vector<Args> expected_burns = {
        {"./nic_fw/mstflint", "-y", "-d", "04:00.0", "-i", "./nic_fw/fw-a.bin", "b"},
        {"./nic_fw/mstflint", "-s", "-y", "-d", "81:00.0", "-i", "./nic_fw/fw-a.bin", "b"}};
    EXPECT_EQ(s.burn_calls(), expected_burns);
    EXPECT_EQ(s.query_calls(), std::vector<Args>({{"mstflint", "-d", "04:00.0", "q"}}));
    // The full record holds the two burns and the one query, so nothing was recorded twice or
    // under some other kind.
    EXPECT_EQ(s.tool_calls().size(), 3u);
}

TEST(StandinBurn, FailuresAndInjections) {
    struct Case {
        const char *options; // of the board at 04:00.0
        Args args;           // after argv[0]
        // A run that ends by a signal has exit_code -1 and the signal in term_signal. One that
        // exits by itself has 0 in term_signal.
        int exit_code, term_signal;
        const char *output; // expected in stdout
    } cases[] = {
        // the image carries another board's PSID: the refusal text
        {"",
         {"-y", "-d", "04:00.0", "-i", "./nic_fw/other.bin", "b"},
         1,
         0,
         "-E- Burning FS2 image failed: PSID Mismatch. The PSID on flash (MT_1) differs from the "
         "PSID in the "
         "given image (MT_2)."},
        // no such image file
        {"",
         {"-y", "-d", "04:00.0", "-i", "./nic_fw/none.bin", "b"},
         1,
         0,
         "-E- Cannot open ./nic_fw/none.bin"},
        // a file that is not an image
        {"",
         {"-y", "-d", "04:00.0", "-i", "./nic_fw/server.conf", "b"},
         1,
         0,
         "-E- Invalid image file format"},
        // injected failure status with a text holding blanks
        {"burn_status=7 burn_text=Flash%20write%20failed",
         {"-y", "-d", "04:00.0", "-i", "./nic_fw/a.bin", "b"},
         7,
         0,
         "Flash write failed\n"},
        // injected death by signal
        {"burn_signal=9",
         {"-y", "-d", "04:00.0", "-i", "./nic_fw/a.bin", "b"},
         -1,
         SIGKILL,
         "Burning image"},
        // undescribed device
        {"",
         {"-y", "-d", "09:00.0", "-i", "./nic_fw/a.bin", "b"},
         1,
         0,
         "-E- Cannot open Device: 09:00.0."},
        // "-y" missing: not an accepted command line
        {"", {"-d", "04:00.0", "-i", "./nic_fw/a.bin", "b"}, 1, 0, "-E- Bad command line."},
        // "-s" after "-y": not an accepted command line
        {"",
         {"-y", "-s", "-d", "04:00.0", "-i", "./nic_fw/a.bin", "b"},
         1,
         0,
         "-E- Bad command line."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.options) + " / " + sim::encode_call(c.args));
        // A fresh server per case keeps an injected failure or a recorded call from reaching the
        // next one. The options are appended to the same board line, so an empty string gives a
        // board that burns normally.
        SimulatedServer s(std::string("04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1 ") +
                          c.options);
        s.add_image("a.bin", "MT_1", "2.9.1000");
        // The PSID differs from the board's MT_1, which is what the refusal case relies on. The
        // version is newer, so a burn that went through wrongly would show in the installed
        // version.
        s.add_image("other.bin", "MT_2", "2.9.1000");
        Args argv = {"./nic_fw/mstflint"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = s.run_direct(argv);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.term_signal, c.term_signal);
        EXPECT_NE(r.out.find(c.output), std::string::npos) << r.out;
        // Neither a refused nor an interrupted burn may change the version, although the images
        // offer 2.9.1000.
        EXPECT_EQ(s.installed_version("04:00.0"), "2.7.1000");
        // A call is recorded once with its full argv even when the command line is refused or the
        // process dies by a signal. The record thus proves an attempt, not a success.
        EXPECT_EQ(s.tool_calls(), std::vector<Args>({argv}));
    }
}

TEST(StandinBurn, ToolCanVanishAfterQueries) {
    // The count of 2 lets the first query leave the tool in place, while the second removes it.
    // Both states are checked, so removal one query too early or too late fails.
    SimulatedServer s(
        "@tool remove_after_queries=2\n04:00.0 15b3 1003 0200 15b3 0050 fw=1.0.0 psid=P");
    s.run_direct({"./nic_fw/mstflint", "-d", "04:00.0", "q"});
    EXPECT_TRUE(s.exists("nic_fw/mstflint"));
    RunResult r = s.run_direct({"./nic_fw/mstflint", "-d", "04:00.0", "q"});
    EXPECT_EQ(cut_value(r.out, "PSID"), "P"); // the second query is still answered
    EXPECT_FALSE(s.exists("nic_fw/mstflint"));
}

TEST(Testbed, ShowsExactlyTheDescribedFunctions) {
    SimulatedServer s(R"(04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1
                       81:00.0 1ff0 1572 0207 1ff0 0001)");
    RunResult r = s.run_under_testbed({"cat", "/sys/bus/pci/devices/0000:04:00.0/vendor",
                                       "/sys/bus/pci/devices/0000:81:00.0/class",
                                       "/sys/bus/pci/devices/0000:81:00.0/subsystem_device"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The description gives the class as four digits and the device file shows six: 0207 becomes
    // 0x020700.
    EXPECT_EQ(r.out, "0x15b3\n0x020700\n0x0001\n");
    r = s.run_under_testbed({"ls", "/sys/bus/pci/devices"});
    EXPECT_EQ(r.out, "0000:04:00.0\n0000:81:00.0\n");

    // With no function described, only a host bridge is there, not the real machine.
    s.describe("# nothing\n");
    r = s.run_under_testbed({"ls", "/sys/bus/pci/devices"});
    EXPECT_EQ(r.out, "0000:00:00.0\n");
    EXPECT_EQ(s.run_under_testbed({"cat", "/sys/bus/pci/devices/0000:00:00.0/class"}).out,
              "0x060000\n");
}

TEST(Testbed, ShowsDomainsAndVirtualFunctionsAsTheKernelDoes) {
    // Without vf_at the virtual functions follow the physical one directly: vfs=2 at 04:00.0 gives
    // 04:00.1 and 04:00.2, hence an offset and a stride of 1.
    SimulatedServer s(R"(04:00.0 15b3 1015 0200 15b3 0003 fw=14.1.0 psid=P_A vfs=2
                       0001:04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=P_B)");
    const std::string pf = "/sys/bus/pci/devices/0000:04:00.0/";
    RunResult r = s.run_under_testbed({"ls", "/sys/bus/pci/devices"});
    EXPECT_EQ(r.out, "0000:04:00.0\n0000:04:00.1\n0000:04:00.2\n0001:04:00.0\n") << r.err;
    r = s.run_under_testbed({"cat", pf + "sriov_totalvfs", pf + "sriov_numvfs", pf + "sriov_offset",
                             pf + "sriov_stride", pf + "sriov_vf_device",
                             "/sys/bus/pci/devices/0000:04:00.2/device",
                             "/sys/bus/pci/devices/0001:04:00.0/device"});
    // The values come in the order of the files named above: total 2, enabled 2, offset 1, stride
    // 1. sriov_vf_device has no 0x prefix, whereas the device files of the two functions do.
    EXPECT_EQ(r.out, "2\n2\n1\n1\n1016\n0x1016\n0x1003\n") << r.err;
    r = s.run_under_testbed(
        {"readlink", pf + "virtfn0", pf + "virtfn1", "/sys/bus/pci/devices/0000:04:00.2/physfn"});
    EXPECT_EQ(r.out, "../0000:04:00.1\n../0000:04:00.2\n../0000:04:00.0\n") << r.err;
    // A physical function has no physfn link, only its virtual functions do.
    EXPECT_NE(s.run_under_testbed({"test", "-e", pf + "physfn"}).exit_code, 0);
}

TEST(Testbed, RunFeedsStdinAndSeparatesStreams) {
    SimulatedServer s("");
    // The script swaps its two input lines and writes to both streams before it exits with 3, so
    // lost input, mixed streams or a dropped status each break a different check.
    RunResult r = s.run_direct(
        {"sh", "-c", "read a; read b; echo \"$b $a\"; echo oops >&2; exit 3"}, "one\ntwo\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "two one\n");
    EXPECT_EQ(r.err, "oops\n");
    // The working directory is the simulated server's.
    EXPECT_EQ(s.run_direct({"pwd", "-P"}).out, s.dir() + "\n");
    // The runs above must leave nothing of their own in the server's directory.
    EXPECT_EQ(s.list_dir(), Args({"nic_fw"}));
}

// Every run has a /tmp of its server's own: a file it makes there is the
// test's alone (no clean-up of the machine's /tmp can take it) and goes with
// the server, while the server's files and the build keep their names.
TEST(Testbed, RunsHaveATmpOfTheServersOwn) {
    std::string seen;
    {
        SimulatedServer s("");
        RunResult r = s.run_direct({"sh", "-c",
                                    "mktemp /tmp/dataXXXXXX && test -w " + s.path("nic_fw") +
                                        " && test -x " + SimulatedServer::flash_standin_path()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string named = r.out.substr(0, r.out.find('\n'));
        ASSERT_EQ(named.rfind("/tmp/data", 0), 0u) << r.out;
        EXPECT_FALSE(std::filesystem::exists(named)) << named << " is in the machine's /tmp";
        seen = seen_from_test(r, named);
        EXPECT_EQ(seen, s.own_tmpdir() + named.substr(4));
        EXPECT_TRUE(std::filesystem::exists(seen)) << seen;
    }
    EXPECT_FALSE(std::filesystem::exists(seen)) << seen;
}

TEST(Testbed, HungRunIsKilledAndFails) {
    // EXPECT_NONFATAL_FAILURE runs its statement where local variables that are not static can't
    // be used. The result and a pointer to the server are therefore static.
    static SimulatedServer *server;
    static RunResult r;
    SimulatedServer s("");
    // The pointer refers to a local object and is valid only until this test returns.
    server = &s;
    // The last argument is the limit in seconds, well below the 30 s of sleep. The timeout is
    // reported as a test failure, which this macro catches and requires, so the test passes
    // because the inner run fails.
    EXPECT_NONFATAL_FAILURE(r = server->run_direct({"sleep", "30"}, "", 1), "timed out after 1 s");
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
}

TEST(Testbed, RunStartsRunpakUnderUmockdev) {
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.7.1000 psid=MT_1");
    RunResult r = s.run({"-h"});
    // Every run of the program ends with one of its own statuses.
    EXPECT_FALSE(r.timed_out);
    // The lower bound also catches death by a signal, since exit_code is -1 then.
    EXPECT_GE(r.exit_code, 0);
    EXPECT_LE(r.exit_code, 3);
    EXPECT_EQ(r.err.find("exec "), std::string::npos) << r.err;
}

TEST(Getmlnxinfo, AnswersPerAddressAndRecordsCalls) {
    SimulatedServer s("");
    // Each answer holds an address, the text to print and the exit status. "*" serves addresses
    // without an answer of their own, so 81:00.0 keeps its status 4 and empty output instead of
    // falling back to it.
    s.install_getmlnxinfo({{"04:00.0", "srv1#fw-board.bin more words\nsecond line\n", 0},
                           {"81:00.0", "", 4},
                           {"*", "0 no image\n", 0}});
    struct Case {
        Args argv;
        int exit_code;
        std::string out;
    } cases[] = {
        {{"./getmlnxinfo", "imgfile", "04:00.0"},
         0,
         "srv1#fw-board.bin more words\nsecond line\n"},              // own answer
        {{"./getmlnxinfo", "imgfile", "81:00.0"}, 4, ""},             // configured failure status
        {{"./getmlnxinfo", "imgfile", "05:00.0"}, 0, "0 no image\n"}, // the default answer
        {{"./getmlnxinfo", "04:00.0"},
         1,
         "-E- Usage: getmlnxinfo imgfile <device>\n"}, // wrong command line
    };
    // The list grows with each case, the wrong command line included, so the final comparison
    // checks order and completeness over the whole sequence.
    std::vector<Args> expected_calls;
    for (const auto &c : cases) {
        SCOPED_TRACE(sim::encode_call(c.argv));
        RunResult r = s.run_direct(c.argv);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        expected_calls.push_back(c.argv);
    }
    EXPECT_EQ(s.getmlnxinfo_calls(), expected_calls);
}

TEST(Description, RejectsMalformedLines) {
    const char *bad[] = {
        "04:00 15b3 1003 0200 15b3 0050",              // address without function
        "04:00.8 15b3 1003 0200 15b3 0050",            // function above 7
        "04:00.0 15b3 1003 0200 15b3",                 // an id missing
        "04:00.0 15b3 10g3 0200 15b3 0050",            // not hexadecimal
        "04:00.0 15b3 1003 0200 15b3 0050 column=20",  // only 18 or 24
        "04:00.0 15b3 1003 0200 15b3 0050 colour=red", // unknown key
        "04:00.0 15b3 1003 0200 15b3 0050 fw",         // not key=value
        "04:00.0 15b3 1003 0200 15b3 0050\n04:00.0 15b3 1003 0200 15b3 0050", // address twice
        "@tool remove_after=1",                                               // unknown tool option
    };
    for (const char *text : bad) {
        std::string error;
        EXPECT_FALSE(sim::parse_description(text, &error)) << text;
        // The message must begin with "line ", so that a bad description can be traced to its
        // place.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << text;
    }
    // Virtual functions that would land on a described function or past bus ff.
    for (const char *text : {"04:00.0 15b3 1015 0200 15b3 0003 vfs=2\n"
                             "04:00.2 15b3 1015 0200 15b3 0003",
                             "ff:1f.0 15b3 1015 0200 15b3 0003 vfs=9",
                             "04:00.0 15b3 1015 0200 15b3 0003 vfs=1 vf_at=0001:05:00.0"}) {
        // In the first text, two functions after 04:00.0 reach the described 04:00.2. In the
        // second, ff:1f.0 has room for seven more, ff:1f.1 to ff:1f.7, and nine are asked for. The
        // third places its virtual function in another domain.
        std::string error;
        EXPECT_FALSE(sim::parse_description(text, &error)) << text;
        EXPECT_NE(error, "") << text;
    }
    // A null error pointer is accepted when no message is wanted. The line also mixes leading
    // blanks, upper-case hexadecimal and a trailing comment.
    auto d = sim::parse_description(
        "# c\n  81:00.0 15B3 1007 0207 15b3 0006 burn_text=a%20b%25 # note\n", nullptr);
    // These two are assertions because the checks after them dereference the result and index its
    // first function.
    ASSERT_TRUE(d);
    ASSERT_EQ(d->functions.size(), 1u);
    // %20 decodes to a blank and %25 to a percent sign, so an option value can hold characters
    // that would otherwise end it or start an escape.
    EXPECT_EQ(d->functions[0].burn_text, "a b%");
    EXPECT_EQ(d->functions[0].vendor, 0x15b3u);
    EXPECT_EQ(d->functions[0].class_code, 0x0207u);
    EXPECT_FALSE(d->functions[0].fw);
}

TEST(Calls, EncodingRoundTrips) {
    // These arguments hold what a text record could confuse with its own syntax: nothing at all,
    // blanks, the escape sign, a tab, a line feed and a comment sign.
    Args args = {"./nic_fw/mstflint", "", "a b", "x%y", "tab\there", "line\nfeed", "#=", "-d"};
    EXPECT_EQ(sim::decode_call(sim::encode_call(args)), args);
}

TEST(Log, SplitsEntriesAndChecksStamps) {
    // The first entry's text starts on the line after its stamp and the second holds a line with
    // one blank, so neither an empty nor a blank line may end an entry.
    std::string log = "[INFO]      [Wed Jun  3 21:49:08 1993] \nThe Firmware Upgrade will take "
                      "several minutes.\n\n"
                      "[ERROR]     [Thu Jun  4 01:02:03 1993] Upgrade failed\n \n\n"
                      "[WARNING]   [Thu Jun  4 01:02:03 1993] plain\n";
    auto e = parse_log(log);
    ASSERT_EQ(e.size(), 3u);
    // A tag is padded to 11 characters, and one more blank separates it from the bracket of the
    // stamp.
    EXPECT_EQ(e[0].tag, "[INFO]     ");
    EXPECT_EQ(e[0].stamp, "Wed Jun  3 21:49:08 1993");
    EXPECT_EQ(e[0].text, "\nThe Firmware Upgrade will take several minutes.\n");
    EXPECT_EQ(e[1].tag, "[ERROR]    ");
    // An entry loses exactly one final line feed. "Upgrade failed\n \n\n" becomes "Upgrade
    // failed\n \n", so line feeds that belong to the message stay visible.
    EXPECT_EQ(e[1].text, "Upgrade failed\n \n");
    EXPECT_EQ(e[2].text, "plain");

    // A line with a malformed stamp does not start an entry.
    auto garbled = parse_log("[INFO]      [Wed Jun 33 21:49:08 1993] x\n");
    // Text before any valid start is not dropped: it comes back as one entry with an empty tag, so
    // a check of the log can notice it.
    ASSERT_EQ(garbled.size(), 1u);
    EXPECT_EQ(garbled[0].tag, "");
    // The three stamps fail for a two-digit year, an unknown month name, and a one-digit day that
    // isn't padded on its left.
    for (const char *bad :
         {"Wed Jun  3 21:49:08 93", "Wed Jux  3 21:49:08 1993", "Wed Jun 3  21:49:08 1993"})
        EXPECT_FALSE(is_ctime_stamp(bad)) << bad;
    EXPECT_TRUE(is_ctime_stamp("Sun Dec 31 23:59:59 2023"));
}

} // namespace

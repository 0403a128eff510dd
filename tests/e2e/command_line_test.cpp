// SPDX-License-Identifier: GPL-2.0-or-later
// Command-line handling of the real program: pre-parse, options, exclusions.
#include <gtest/gtest.h>

#include "simulated_server.h"

namespace {

const std::string kUsage =
    "USAGE: runpak [ -s ] [ -s [ -F ] ] [ -y ] [ -d ] [ -c ] [ -h ]\n"
    "\t With no option, interactively upgrade firmware. \n"
    "\t -s  Silently upgrade firmware.\n"
    "\t -y  Assume default repsonse for all prompts.\n"
    "\t -d  Generates NIC Discovery xml file for currently installed version.\n"
    "\t -c  Display currently installed firmware information.\n"
    "\t -h  Display this help menu.\n";

const std::string kBannerStart = "\n" + std::string(98, '#') + "\nFerrowave\n";

struct CliCase {
    std::vector<std::string> args;
    int status;
    bool banner;      // output starts with the banner
    std::string rest; // output after the banner (or all of it)
    const char *err;  // expected in standard error, nullptr: nothing but the closing line
};

TEST(CommandLineTest, RejectsAndAcceptsAsDocumented) {
    const std::string unknown = "Unknown command line option: ?\n" + kUsage;
    // The line that closes standard error of a run that ends with 1.
    const char *malformed = "runpak: exit status 1: the command line is malformed (see the "
                            "usage text)\n";
    const char *together = "runpak: exit status 1: these options may not be used together (see "
                           "the usage text)\n";
    const CliCase cases[] = {
        {{"-h"}, 1, false, kUsage, "runpak: exit status 1: the usage text was asked for (-h)\n"},
        // The two long options, alone; no banner, no log.
        // --help: the usage text first (the rest below, HelpNamesWhatUsageLeavesOut).
        {{"--help"}, 0, false, kUsage, nullptr},
        {{"--version"}, 0, false, "runpak " RUNPAK_VERSION "\n", nullptr},
        // With another word, or any other long option, they are what they
        // always were: an unknown option "-".
        {{"--version", "-c"}, 1, false, unknown, "invalid option -- '-'"},
        {{"-c", "--help"}, 1, false, unknown, "invalid option -- '-'"},
        {{"--verbose"}, 1, false, unknown, "invalid option -- '-'"},
        // The parser's own diagnostic, then ours; no banner.
        {{"-x"}, 1, false, unknown, "invalid option -- 'x'"},
        {{"-u"}, 1, false, unknown, "option requires an argument -- 'u'"},
        // Four words are rejected before any option is parsed.
        {{"-s", "-y", "-d"}, 1, false, kUsage, malformed},
        {{"x"}, 1, false, kUsage, malformed},
        {{"-"}, 1, false, kUsage, malformed},
        {{"/F", "/s"}, 1, false, kUsage, malformed},
        {{"eth0", "-bootenable", "iscsi"}, 0, false, "", nullptr},
        {{"eth0", "-bootenable", "pxe"}, 1, false, kUsage, malformed},
        // Forbidden combinations: banner, then the usage text unless silenced.
        {{"-c", "-y"}, 1, true, kUsage, together},
        {{"-s", "-c"}, 1, true, "", together},
        {{"-y", "-F"}, 1, true, kUsage, together},
        {{"-p", "-s"}, 1, true, "", together},
        {{"-d", "-c"}, 1, true, "", together}, // -d silences the usage text
        {{"-c", "-p"}, 1, true, kUsage, together},
        // "-u" takes the next word as its argument; -F comes bundled here.
        {{"-Fu", "r.xml"}, 1, true, "", together},
    };
    for (const CliCase &c : cases) {
        SimulatedServer s("");
        RunResult r = s.run(c.args);
        std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.exit_code, c.status) << label;
        std::string rest = r.out;
        if (c.banner) {
            ASSERT_EQ(r.out.compare(0, kBannerStart.size(), kBannerStart), 0) << label;
            size_t end = r.out.find(std::string(98, '#') + "\n\n", kBannerStart.size());
            ASSERT_NE(end, std::string::npos) << label;
            rest = r.out.substr(end + 100);
        }
        if (c.args == std::vector<std::string>{"--help"})
            rest = rest.substr(0, c.rest.size());
        EXPECT_EQ(rest, c.rest) << label;
        if (c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << label << ": " << r.err;
        }
        // A run that ends with a status other than 0 says why in the last
        // line of standard error, once; one that ends with 0 says nothing.
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << label;
        } else {
            const std::string closing = "runpak: exit status " + std::to_string(c.status) + ": ";
            size_t at = r.err.rfind(closing);
            EXPECT_TRUE(at != std::string::npos && r.err.find(closing) == at &&
                        r.err.find('\n', at) == r.err.size() - 1)
                << label << ": " << r.err;
        }
        // None of these reaches a run mode, so no log is opened.
        EXPECT_FALSE(s.exists("mstflint.log")) << label;
    }
}

// After the usage text, --help describes each option the usage text leaves
// out and every exit status.
TEST(CommandLineTest, HelpNamesWhatUsageLeavesOut) {
    SimulatedServer s("");
    RunResult r = s.run({"--help"});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.out.compare(0, kUsage.size(), kUsage), 0) << r.out;
    const std::string more = r.out.substr(kUsage.size());
    for (const char *option : {"-F", "-u FILE", "-p", "-i", "--help", "--version"})
        EXPECT_NE(more.find(std::string("\t ") + option + "  "), std::string::npos)
            << option << " is not described:\n"
            << more;
    const size_t statuses = more.find("\nExit status:\n");
    ASSERT_NE(statuses, std::string::npos) << more;
    for (const char *status : {"\t 0  ", "\t 1  ", "\t 2  ", "\t 3  "})
        EXPECT_NE(more.find(status, statuses), std::string::npos) << status << more;
    EXPECT_EQ(r.err, "");
}

TEST(CommandLineTest, BannerLinesAreOneHundredBytes) {
    SimulatedServer s("");
    RunResult r = s.run({"-c"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string rule(98, '#');
    EXPECT_EQ(r.out.substr(0, 100), "\n" + rule + "\n");
    size_t close = r.out.find(rule + "\n\n", 100);
    ASSERT_NE(close, std::string::npos);
    EXPECT_EQ(r.out.substr(close, 100), rule + "\n\n");
    // -c opens the event log even when it logs nothing.
    EXPECT_TRUE(s.exists("mstflint.log"));
}

TEST(CommandLineTest, IgnoresDashIAndPrintsPercentSignsUnchanged) {
    SimulatedServer s("04:00.0 15b3 1003 0200 15b3 0050 fw=2.3.0 psid=MT_1\n");
    s.write_catalog(
        R"(<c><nic name="100% %s %d" venid="15B3" devid="1003" subvenid="1" PSID="MT_1" subdevid="2" rom="2.3.0" fwFile="a"/></c>)");
    RunResult r = s.run({"-c", "-i"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("15B3-1003-15B3-0050 \t100% %s %d \n\n"), std::string::npos) << r.out;
}

} // namespace

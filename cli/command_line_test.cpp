// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/command_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cli/flags.h"

namespace {

// Runs the pre-parse over a table of command lines and checks its three effects: the result code,
// the words rewritten in argv and the report name. Each row gives the words after the program name
// and what is expected of them. The report name is a global that outlives a call, so it is reset
// before every row.
struct PreparseCase {
    std::vector<std::string> words; // without the program name
    int result;
    std::vector<std::string> rewritten; // empty: unchanged
    const char *report;                 // expected report name, nullptr: not set
};

TEST(CommandLineTest, PreparseRewritesSlashFormsAndTakesTheReportName) {
    // Exactly REPORT_PATH_MAX characters, the shortest name that is refused.
    const std::string long_name(REPORT_PATH_MAX, 'r');
    const PreparseCase cases[] = {
        {{}, PREPARSE_OK, {}, nullptr},
        {{"/s"}, PREPARSE_OK, {"-s"}, "nicdiscovery.xml"},
        {{"/F"}, PREPARSE_OK, {"-F"}, "nicdiscovery.xml"},
        {{"/d"}, PREPARSE_OK, {"-d"}, "nicdiscovery.xml"},
        {{"/s", "/F"}, PREPARSE_OK, {"-s", "-F"}, "-F"},
        // "/F" counts only in second place, "/s" only in first.
        {{"/F", "/s"}, PREPARSE_MALFORMED, {"/F", "/s"}, nullptr},
        {{"-d", "out.xml"}, PREPARSE_OK, {}, "out.xml"},
        {{"-u", "in.xml"}, PREPARSE_OK, {}, "in.xml"},
        {{"x"}, PREPARSE_MALFORMED, {}, nullptr},  // no "-"
        {{"-"}, PREPARSE_MALFORMED, {}, nullptr},  // a lone "-"
        {{"/x"}, PREPARSE_MALFORMED, {}, nullptr}, // unknown slash form
        {{"-s", "-y", "-d"}, PREPARSE_MALFORMED, {}, nullptr},
        {{"eth0", "-bootenable", "iscsi"}, PREPARSE_NOOP, {}, nullptr},
        {{"myeth1", "-bootenable", "rom"}, PREPARSE_NOOP, {}, nullptr},
        {{"eth0", "-bootenable", "pxe"}, PREPARSE_MALFORMED, {}, nullptr},
        {{"en0", "-bootenable", "rom"}, PREPARSE_MALFORMED, {}, nullptr},
        {{"-a", "-b", "-c", "-d"}, PREPARSE_MALFORMED, {}, nullptr},
        // A report name longer than its room is refused, not cut.
        {{"-d", long_name}, PREPARSE_MALFORMED, {}, nullptr},
    };
    for (const PreparseCase &c : cases) {
        // A copy, because the pre-parse writes into the words and the table is const.
        std::vector<std::string> words = c.words;
        std::string program = "runpak";
        std::vector<char *> argv{program.data()};
        // The pointers lead into the strings of words, which must not grow or move from here on.
        for (std::string &w : words)
            argv.push_back(w.data());
        // Ends the array with a null pointer, as the argv of main does.
        argv.push_back(nullptr);
        // A marker that no row expects from the pre-parse: if it is still there afterwards, the
        // name was not set.
        g_XMLDiscoveryReport = "unset";
        std::string label = c.words.empty() ? "(none)" : c.words[0];
        EXPECT_EQ(verify_cmd_line_options(static_cast<int>(words.size() + 1), argv.data()),
                  c.result)
            << label;
        // argv[0] is the program name, so expected word i stands at i + 1.
        for (size_t i = 0; i < c.rewritten.size(); i++)
            EXPECT_STREQ(argv[i + 1], c.rewritten[i].c_str()) << label;
        EXPECT_EQ(g_XMLDiscoveryReport, c.report ? c.report : "unset") << label;
    }
}

} // namespace

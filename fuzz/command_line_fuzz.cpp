// SPDX-License-Identifier: GPL-2.0-or-later
// The command line as main takes it, up to the run mode: pre-parse, option
// parsing and exclusion rules. The input's NUL bytes separate the words
// after the program name.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/command_line.h"
#include "cli/flags.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The usage text and banner are printed through the console; only the
    // sanitizers' reports (standard error) matter here.
    if (!freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Five words make the longest command line the pre-parse must refuse.
    std::vector<std::string> words = split_words(data, size, 5);
    words.insert(words.begin(), "runpak");
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());

    g_iFlag = 0;
    silent = 0;
    g_XMLDiscoveryReport.clear();
    // 0 makes glibc's getopt start afresh, forgetting the last argv.
    optind = 0;
    // The parser's own diagnostics would flood standard error.
    opterr = 0;

    int pre = verify_cmd_line_options(argc, argv.data());
    FUZZ_CHECK(pre == PREPARSE_OK || pre == PREPARSE_MALFORMED || pre == PREPARSE_NOOP);
    FUZZ_CHECK(g_XMLDiscoveryReport.size() < REPORT_PATH_MAX);
    if (pre != PREPARSE_OK) {
        FUZZ_CHECK(g_iFlag == 0);
        return 0;
    }
    FUZZ_CHECK(argc <= 3);

    int status = parse_options(argc, argv.data());
    FUZZ_CHECK(status == -1 || status == 1);
    // Parsing sets option bits only, and -s alone sets the silence level.
    FUZZ_CHECK((g_iFlag & ~0x7f) == 0);
    FUZZ_CHECK((silent == 2) == ((g_iFlag & FLAG_SILENT) != 0));
    if (status != -1)
        return 0;

    if (check_exclusions()) {
        // The combinations the rules let through, and no other.
        static const int32_t accepted[] = {0, 0x02, 0x06, 0x04, 0x10, 0x08, 0x01, 0x20, 0x40, 0x42};
        bool ok = false;
        for (int32_t a : accepted)
            ok = ok || (g_iFlag & FLAG_OPTION_MASK) == a;
        FUZZ_CHECK(ok);
    }
    return 0;
}

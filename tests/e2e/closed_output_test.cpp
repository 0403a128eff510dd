// SPDX-License-Identifier: GPL-2.0-or-later
// A reader that goes before runpak has printed everything (runpak -c | head):
// the printing modes end at once and without a word, as listing tools do.
// (The burning modes carry on: fault_test.cpp, OutputReaderGoneMidBurn.)
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;

namespace {

TEST(ClosedOutput, PrintingModesEndQuietly) {
    struct Case {
        std::vector<std::string> args;
        const char *breaks;
    } cases[] = {
        {{"-c"}, "the listing complained about its closed output"},
        {{"-h"}, "the usage text complained about its closed output"},
        {{"--help"}, "the help complained about its closed output"},
        {{"--version"}, "the version complained about its closed output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        SimulatedServer s(adapter("04:00.0", "2.7.1000", "MT_1"));
        s.write_catalog(catalog({entry("MT_1", "2.9.1000", "fw-new.bin")}));
        s.add_image("fw-new.bin", "MT_1", "2.9.1000");
        // The reader closes its end before runpak starts, so that the first
        // write already finds no reader, whatever the timing.
        const std::string script = "{ while [ ! -e closed ]; do sleep 0.01; done; \"$@\"; "
                                   "echo \"runpak status $?\" >&2; } | { exec 0<&-; : > closed; }";
        std::vector<std::string> argv{"sh", "-c", script, "sh", SimulatedServer::runpak_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = s.run_under_testbed(argv);

        EXPECT_EQ(r.err, "runpak status " + std::to_string(128 + SIGPIPE) + "\n") << c.breaks;
        EXPECT_TRUE(s.burn_calls().empty());
    }
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// Where runpak's output goes when the caller's streams are not as usual:
// a closed standard output, a full one, an event log that cannot be written.
#include <gtest/gtest.h>

#include "scenario.h"
#include "simulated_server.h"

using namespace scenario;

namespace {

void one_outdated_board(SimulatedServer &s) {
    s.describe(adapter("04:00.0", "2.3.0", "P_A"));
    s.write_catalog(catalog({entry("P_A", "2.3.5", "a.bin")}));
    s.add_image("a.bin", "P_A", "2.3.5");
}

// runpak -c >&-: the log's open must not take descriptor 1 and receive the
// listing.
TEST(Output, ClosedStandardOutputIsNotTheLog) {
    if (SimulatedServer::under_memcheck())
        GTEST_SKIP() << "memcheck opens its own log on the closed descriptor";
    SimulatedServer s("");
    one_outdated_board(s);
    RunOptions options;
    options.stdout_redirect = ">&-";
    RunResult r = s.run_with({"-c"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(s.log().find("PCI-ID"), std::string::npos) << s.log();
    EXPECT_EQ(s.log().find("Ferrowave"), std::string::npos) << s.log();
    for (const LogEntry &e : s.log_entries())
        EXPECT_FALSE(e.tag.empty()) << "a line that is no log entry: " << e.text;
}

// runpak -c > /dev/full: the listing was lost, so the run is no success; a
// run that burnt and then lost its console (and its log) ends with 2, as a
// failed burn does: the adapters changed, and nobody saw it happen.
TEST(Output, UnwritableStandardOutputFailsTheRun) {
    struct Case {
        const char *mode;
        bool full_log;
        int status;
        size_t burns;
        const char *breaks;
    } cases[] = {
        {"-c", false, 1, 0, "a listing lost"},
        {"-s", false, 2, 1, "a burn whose console was lost: the burn outranks the output error"},
        {"-s", true, 2, 1, "a burn whose console and log were both lost: the same"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_outdated_board(s);
        RunOptions options;
        options.stdout_redirect = ">/dev/full";
        options.full_log = c.full_log;
        RunResult r = s.run_with({c.mode}, options);
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_EQ(s.burn_calls().size(), c.burns);
        EXPECT_NE(
            r.err.find("ERROR: could not write to standard output: No space left on device\n"),
            std::string::npos)
            << r.err;
        const std::string closing = "runpak: exit status " + std::to_string(c.status) +
                                    ": could not write to standard output: No space left on "
                                    "device\n";
        EXPECT_TRUE(r.err.size() > closing.size() &&
                    r.err.compare(r.err.size() - closing.size(), closing.size(), closing) == 0)
            << r.err;
    }
}

// The log's file system is full: said once, naming the log; a run that burnt
// without recording the outcome does not end with 0.
TEST(Output, LogWriteFailures) {
    struct Case {
        std::vector<std::string> args;
        int status;
        size_t burns;
        const char *breaks;
    } cases[] = {
        {{"-s"}, 2, 1, "a burn whose outcome is not recorded"},
        {{"-c"}, 0, 0, "a listing that logs a missing catalog entry: the console has it all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        SimulatedServer s("");
        one_outdated_board(s);
        if (c.burns == 0)
            s.describe(adapter("04:00.0", "2.3.0", "P_UNLISTED"));
        RunOptions options;
        options.full_log = true;
        RunResult r = s.run_with(c.args, options);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_EQ(s.burn_calls().size(), c.burns);
        const std::string told = "ERROR: could not write to the event log mstflint.log: No space "
                                 "left on device; events of this run are missing from it\n";
        EXPECT_EQ(count_of(r.err, told), 1u) << r.err;
    }
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/exit_cause.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Which text the closing line names, and how it is made one printable line.
TEST(ExitCause, TheLineNamesTheCauseOnce) {
    // Each case plays its events on cleared state and compares the whole line, line feed included.
    struct Case {
        std::function<void()> events;
        int status;
        std::string line;
        const char *breaks;
    } cases[] = {
        {[] { note_exit_cause("could not query 04:00.0"); }, 0, "",
         "status 0: nothing, whatever was noted"},
        {[] {}, 2, "runpak: exit status 2: see mstflint.log\n", "nothing noted: the log"},
        {[] { note_logged_error("\nUpgrade failed\n \n"); }, 2,
         "runpak: exit status 2: Upgrade failed\n",
         "an [ERROR] line: its first line that holds anything"},
        {[] {
             // The error is logged first, yet the noted cause wins: exit_cause_line() turns to the
             // logged error only when no cause is there.
             note_logged_error("For 04:00.0 no matching firmware file in XML\n");
             note_exit_cause("the burn of 05:00.0 failed; see mstflint.log");
             note_exit_cause("a later cause");
         },
         2, "runpak: exit status 2: the burn of 05:00.0 failed; see mstflint.log\n",
         "a noted cause before any logged error, and the first one noted"},
        {[] {
             // set_exit_cause() overwrites the first cause; the note after it finds one in place
             // and is dropped.
             note_exit_cause("could not query 04:00.0");
             set_exit_cause("could not write to standard output: No space left on device");
             note_exit_cause("later");
         },
         1, "runpak: exit status 1: could not write to standard output: No space left on device\n",
         "a cause set outranks what was noted before it"},
        {[] {
             note_logged_error("first");
             note_logged_error("second");
         },
         1, "runpak: exit status 1: first\n", "the first logged error"},
        {[] {
             note_exit_cause("tool said \x1b[2J\xE2\x80\xAE"
                             "x\ny");
         },
         2, "runpak: exit status 2: tool said ?[2J\\u202Ex\n",
         "outside text: one line, escapes and bidirectional controls shown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // The causes are globals of the process: without this, the first one noted would win in
        // the later cases too.
        reset_exit_cause();
        c.events();
        EXPECT_EQ(exit_cause_line(c.status), c.line);
    }
    reset_exit_cause();
}

} // namespace

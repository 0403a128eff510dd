// SPDX-License-Identifier: GPL-2.0-or-later
#include "runpak_main.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

// runpak_main as main calls it, with its own copy of the words (the
// pre-parse rewrites them in place).
int run(std::vector<std::string> words) {
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return runpak_main(static_cast<int>(words.size()), argv.data());
}

// Each call is a run of its own: a second one in the same process behaves
// as it would in a fresh process, whatever the first left behind (the
// option parser's place, option bits that silence the console, the open
// event log of another directory). Only modes that touch no adapter run
// here: -u with a missing report and -h.
TEST(RunpakMainTest, SecondCallBehavesAsTheFirst) {
    ScratchDir first("runpak_main_first");
    ASSERT_EQ(run({"runpak", "-u", "missing.xml"}), 2);
    EXPECT_NE(first.log().find("read_discovery_report: Failed to open missing.xml"),
              std::string::npos);

    testing::internal::CaptureStdout();
    int status = run({"runpak", "-h"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.rfind("USAGE: runpak", 0), 0u) << "-u of the run before still silences:\n" << out;

    {
        ScratchDir second("runpak_main_second");
        ASSERT_EQ(run({"runpak", "-u", "other.xml"}), 2);
        EXPECT_NE(second.log().find("read_discovery_report: Failed to open other.xml"),
                  std::string::npos)
            << "logged into the first directory's log instead";
    }
    EXPECT_EQ(first.log().find("other.xml"), std::string::npos);
    reset_run_state();
}

} // namespace

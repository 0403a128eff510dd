// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/subprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points one of our descriptors elsewhere while alive.
class Redirected {
  public:
    Redirected(int fd, int to) : fd_(fd), saved_(dup(fd)) {
        fflush(stdout);
        fflush(stderr);
        EXPECT_GE(dup2(to, fd), 0);
    }
    ~Redirected() {
        fflush(stdout);
        fflush(stderr);
        EXPECT_GE(dup2(saved_, fd_), 0);
        close(saved_);
    }

  private:
    int fd_, saved_;
};

// A child still running past its notice time is named once on standard
// error, and let finish.
TEST(SubprocessTest, LongBurnIsNamedOnceAndNotCut) {
    ScratchDir dir("subprocess");
    FILE *err = fopen((dir / "stderr").c_str(), "w");
    ChildResult r;
    {
        Redirected to_file(STDERR_FILENO, fileno(err));
        r = run_and_tee("/bin/sleep", {"sleep", "0.6"}, nullptr,
                        StillRunning{200ms, "the burn of 04:00.0"});
    }
    fclose(err);
    EXPECT_EQ(r.exit_code, 0);
    const std::string text = slurp(dir / "stderr");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("runpak: still waiting for the burn of 04:00\\.0 \\(running since "
                         "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\\): "
                         "/bin/sleep 0\\.6\n")))
        << text;
}

// Our standard output a pipe without reader: the child's output is still read
// to its end and captured, the child runs to its end, and we go on.
TEST(SubprocessTest, ClosedOutputPipeDoesNotCutTheChild) {
    ScratchDir dir("subprocess");
    prepare_process_signals();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    FILE *capture = fopen((dir / "capture").c_str(), "w+");
    ChildResult r;
    {
        Redirected to_pipe(STDOUT_FILENO, fds[1]);
        r = run_and_tee("/bin/sh",
                        {"sh", "-c", "seq 1 100000; trap - PIPE; echo done > finished; exit 4"},
                        capture);
    }
    close(fds[1]);
    fclose(capture);
    EXPECT_EQ(r.exit_code, 4) << r.signal;
    EXPECT_EQ(slurp(dir / "finished"), "done\n");
    EXPECT_EQ(slurp(dir / "capture").size(), 588895u); // "1\n" to "100000\n"
}

} // namespace

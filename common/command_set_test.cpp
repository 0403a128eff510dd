// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/command_set.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

// Checks run_command_set() by running real shell commands and looking at what they leave behind:
// collected output, results, files in a scratch directory and this process's standard error. The
// commands write to relative names that the tests read back under dir, so a ScratchDir must exist
// before the jobs run. job() builds the commands, slurp() reads their files, CaughtStderr collects
// the still-running notice, and running() tells whether a process outlived an interrupt. slurp()
// gives an empty text for a file that cannot be opened, which the polling code relies on.
std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Standard error of this process, caught in a file while alive.
class CaughtStderr {
  public:
    // Flushing first sends text already buffered to the old target. The swap is made on the
    // descriptor itself, so it also covers child processes and writes that bypass stdio.
    explicit CaughtStderr(const std::filesystem::path &file) : file_(file) {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        FILE *f = fopen(file.c_str(), "w");
        if (dup2(fileno(f), STDERR_FILENO) < 0)
            ADD_FAILURE() << "cannot catch standard error";
        // Closes only the descriptor fopen() made; the duplicate at STDERR_FILENO keeps the file
        // open.
        fclose(f);
    }
    ~CaughtStderr() { restore(); }
    // Restoring comes before reading, since its flush puts the last buffered text into the file.
    std::string text() {
        restore();
        return slurp(file_);
    }

  private:
    void restore() {
        // -1 marks a finished restore, so the destructor does nothing after text().
        if (saved_ < 0)
            return;
        fflush(stderr);
        if (dup2(saved_, STDERR_FILENO) < 0)
            ADD_FAILURE() << "cannot restore standard error";
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

// True while pid runs; a zombie (killed, its parent gone, not yet reaped
// by init) does not.
bool running(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The command name stands in parentheses and may itself hold blanks or ')', so the last ')' is
    // the one to count from. In "123 (sleep) S 1" it is at 10 and the state at 12.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The job keeps the bare pointer, so *output must outlive the run.
ShellJob job(const std::string &command, std::string *output = nullptr) {
    ShellJob j;
    j.command = command;
    j.what = "the job " + command;
    if (output)
        j.output = [output](std::string_view piece) { output->append(piece); };
    return j;
}

TEST(CommandSetTest, EveryJobEndsWithItsOwnOutputAndStatus) {
    ScratchDir dir("command-set");
    std::string out[4];
    std::vector<ShellJob> jobs = {
        job("echo one; printf 'two'", &out[0]),
        // Much output, more than a pipe holds, while others run.
        job("seq 1 20000", &out[1]),
        job("echo lost; exit 3", &out[2]),
        job("kill -TERM $$", &out[3]),
    };
    CommandSetOptions options;
    options.jobs = 2;
    options.environment = {"LC_ALL=C", "RUNPAK_TEST_VALUE=set"};
    jobs.push_back(job("printf %s \"$LC_ALL-$RUNPAK_TEST_VALUE\"; read line || echo ' no input'"));
    std::string env_out;
    jobs.back().output = [&](std::string_view p) { env_out.append(p); };

    EXPECT_EQ(run_command_set(jobs, options), 0);
    EXPECT_EQ(out[0], "one\ntwo");
    // 9 lines of 2 bytes, 90 of 3, 900 of 4, 9000 of 5 and 10001 of 6 make 108894.
    EXPECT_EQ(out[1].size(), 108894u); // "1\n" to "20000\n"
    EXPECT_EQ(out[2], "lost\n");
    EXPECT_EQ(env_out, "C-set no input\n");
    // The fourth job dies by a signal, so it has no exit code and shows -1.
    const int exits[] = {0, 0, 3, -1, 0};
    for (size_t i = 0; i < jobs.size(); i++) {
        EXPECT_TRUE(jobs[i].result.started) << i;
        EXPECT_EQ(jobs[i].result.exit_code, exits[i]) << i;
    }
    EXPECT_EQ(jobs[3].result.signal, SIGTERM);
}

TEST(CommandSetTest, NoMoreThanTheBoundRunAtOnce) {
    ScratchDir dir("command-set");
    std::vector<ShellJob> jobs;
    for (int i = 0; i < 6; i++)
        jobs.push_back(job("echo + >> trace; sleep 0.2; echo - >> trace"));
    CommandSetOptions options;
    options.jobs = 3;
    EXPECT_EQ(run_command_set(jobs, options), 0);

    int running = 0, most = 0;
    std::istringstream trace(slurp(dir / "trace"));
    for (std::string line; std::getline(trace, line);) {
        // Starts and ends read "+ + + - +" count 1, 2, 3, 2, 3, so most becomes 3.
        running += line == "+" ? 1 : -1;
        most = std::max(most, running);
    }
    EXPECT_EQ(running, 0);
    // Equality also fails a run that never reaches the bound, such as one job after another.
    EXPECT_EQ(most, 3) << slurp(dir / "trace");
}

TEST(CommandSetTest, LongRunningJobIsNamedOnceAndNotCut) {
    ScratchDir dir("command-set");
    std::vector<ShellJob> jobs = {job("sleep 0.6"), job("true")};
    CommandSetOptions options;
    options.notice_after = 200ms;
    CaughtStderr err(dir / "stderr");
    EXPECT_EQ(run_command_set(jobs, options), 0);
    std::string text = err.text();

    EXPECT_EQ(jobs[0].result.exit_code, 0) << "the job was cut";
    // regex_match() must cover the whole text, so a second notice, or one for the short job, fails
    // here.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("runpak: still waiting for the job sleep 0\\.6 \\(running since "
                         "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}\\): "
                         "sleep 0\\.6\n")))
        << text;
}

// An interrupt while the jobs run ends every one of them, the shell and what
// it started alike, and is handed back; the jobs not yet started never are.
TEST(CommandSetTest, InterruptEndsEveryJob) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        ScratchDir dir("command-set");
        std::vector<ShellJob> jobs;
        for (int i = 0; i < 3; i++)
            jobs.push_back(job("sleep 30 & echo $! > pid" + std::to_string(i) + "; wait"));
        // The three sleeping jobs fill all the slots, so this one could start only after one of
        // them ended.
        jobs.push_back(job("touch started"));
        CommandSetOptions options;
        options.jobs = 3;

        // Taken before the fork, because getpid() in the child would give the child's own number.
        const pid_t self = getpid();
        pid_t sender = fork();
        if (sender == 0) {
            // Every job has started its sleep and written its whole line.
            auto all_written = [] {
                // A missing or half-written file has no line feed yet and counts as not ready.
                for (const char *name : {"pid0", "pid1", "pid2"})
                    if (slurp(name).find('\n') == std::string::npos)
                        return false;
                return true;
            };
            // Waits at most about 5 seconds, then sends the signal anyway.
            for (int i = 0; i < 500 && !all_written(); i++)
                usleep(10000);
            usleep(50000);
            kill(self, sig);
            // Skips exit handlers and the flushing of stdio buffers copied from the parent, which
            // would print their text twice.
            _exit(0);
        }
        EXPECT_EQ(run_command_set(jobs, options), sig);
        // Succeeds only if run_command_set() left this child, which is none of its jobs, unreaped.
        EXPECT_EQ(waitpid(sender, nullptr, 0), sender);

        for (int i = 0; i < 3; i++) {
            pid_t sleeper = std::stoi(slurp(dir / ("pid" + std::to_string(i))));
            // Killed on the way out; its end may take a moment.
            for (int wait = 0; wait < 100 && running(sleeper); wait++)
                usleep(10000);
            EXPECT_FALSE(running(sleeper)) << "job " << i << " left its sleep running";
            // SIGKILL counts too: it follows for a job that outlasts the grace period.
            EXPECT_TRUE(jobs[i].result.signal == sig || jobs[i].result.signal == SIGKILL);
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "started"));
        // The handling of the signal is back as it was: still the default.
        struct sigaction now;
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scratch_dir.h"

namespace {

// A file that cannot be opened reads as an empty string, so a comparison with expected text still
// fails.
std::string contents(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names in dir other than the ones the test made: temporaries left behind.
std::vector<std::string> strays(const std::filesystem::path &dir) {
    std::vector<std::string> out;
    // The iterator also returns hidden names, which matters here: the temporary for "old" is
    // called ".old." plus six random characters.
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().filename() != "old" && e.path().filename() != "target")
            out.push_back(e.path().filename());
    return out;
}

// The mask drops the file type bits, leaving permissions that compare directly with values such as
// 0644.
mode_t mode_of(const std::filesystem::path &path) {
    struct stat st = {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(AtomicFile, ReplacesWholeWithTheModeAsked) {
    ScratchDir dir("atomic-file", ScratchDir::Enter::No);
    std::ofstream(dir / "old") << "old text\n";
    std::string error;
    ASSERT_TRUE(write_file_atomically((dir / "old").string(), "new text\n", &error)) << error;
    EXPECT_EQ(contents(dir / "old"), "new text\n");
    // Exact under any umask, because commit() sets the mode with fchmod(), which the umask does
    // not filter.
    EXPECT_EQ(mode_of(dir / "old"), 0644u);
    EXPECT_TRUE(strays(dir.path()).empty());

    // No mode given: what a new file gets under the umask.
    mode_t mask = umask(027);
    {
        // With no mode, commit() reads the umask itself, so 027 must still be in force then: 0666
        // & ~027 gives 0640.
        AtomicFile file((dir / "target").string(), std::nullopt);
        ASSERT_TRUE(file.ok()) << file.error();
        EXPECT_TRUE(file.write("a") && file.write("b") && file.commit()) << file.error();
    }
    umask(mask);
    EXPECT_EQ(contents(dir / "target"), "ab");
    EXPECT_EQ(mode_of(dir / "target"), 0640u);

    // Given up before the commit: the target stays, the temporary goes.
    {
        // No commit() here: the destructor at the end of this block has to remove the temporary.
        AtomicFile file((dir / "old").string());
        EXPECT_TRUE(file.write("half"));
    }
    EXPECT_EQ(contents(dir / "old"), "new text\n");
    EXPECT_TRUE(strays(dir.path()).empty());
}

// Each failure leaves the target as it was and no temporary file beside it.
TEST(AtomicFile, AFailureKeepsTheOldFileAndLeavesNothing) {
    struct Case {
        const char *breaks;
        std::function<bool(const ScratchDir &, std::string *error)> write;
        const char *error_start;
    } cases[] = {
        {"a directory at the target's name: no regular file, left alone",
         [](const ScratchDir &d, std::string *error) {
             // The constructor already refuses the directory, so no temporary is ever made and
             // write() returns false.
             std::filesystem::create_directory(d / "target");
             return write_file_atomically((d / "target").string(), "x", error);
         },
         "cannot replace "},
        {"a FIFO made at the target's name after the start: seen before the rename",
         [](const ScratchDir &d, std::string *error) {
             // Nothing has the target's name yet, so the constructor's check passes and only the
             // second check, in commit(), can find the FIFO.
             AtomicFile file((d / "target").string());
             EXPECT_TRUE(file.ok() && file.write("x")) << file.error();
             EXPECT_EQ(mkfifo((d / "target").c_str(), 0644), 0);
             const bool committed = file.commit();
             *error = file.error();
             EXPECT_TRUE(std::filesystem::is_fifo(d / "target"));
             return committed;
         },
         "cannot replace "},
        {"a write past the file-size limit fails, SIGXFSZ caught, and commit() then refuses",
         [](const ScratchDir &d, std::string *error) {
             // In a child: the limit and the handler must not reach the test.
             pid_t pid = fork();
             if (pid == 0) {
                 // Without the handler SIGXFSZ would kill the child, and the parent would report a
                 // signal instead of a status.
                 catch_file_size_signal();
                 struct rlimit limit = {4096, RLIM_INFINITY};
                 if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                     _exit(2);
                 AtomicFile file((d / "old").string());
                 // The first 4096 bytes fit; the next write() fails with EFBIG, whose text must
                 // appear in error().
                 bool written = file.write(std::string(100000, 'x'));
                 bool committed = file.commit();
                 // _exit() runs no destructors, so the parent finds no stray only if the failed
                 // write itself removed the temporary.
                 _exit(!written && !committed &&
                               file.error().find("File too large") != std::string::npos
                           ? 0
                           : 1);
             }
             int status = 0;
             if (waitpid(pid, &status, 0) != pid) {
                 *error = "the child was lost";
                 return false;
             }
             *error = WIFEXITED(status)
                          ? "child status " + std::to_string(WEXITSTATUS(status))
                          : "child killed by signal " + std::to_string(WTERMSIG(status));
             // False whatever the child did, as the shared loop expects; the verdict travels in
             // the error text, where only "child status 0" passes.
             return false;
         },
         "child status 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // A fresh directory per case, since some leave a directory or FIFO named "target" behind.
        ScratchDir dir("atomic-file", ScratchDir::Enter::No);
        std::ofstream(dir / "old") << "old text\n";
        std::string error;
        EXPECT_FALSE(c.write(dir, &error));
        // rfind() from position 0 can match only at the start, making this a prefix test.
        EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
        EXPECT_EQ(contents(dir / "old"), "old text\n");
        // The streamed operand is evaluated only when the check fails, so [0] never indexes an
        // empty list.
        EXPECT_TRUE(strays(dir.path()).empty()) << strays(dir.path())[0];
    }
}

} // namespace

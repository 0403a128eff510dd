// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/run_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/strict_modes.h"
#include "private_run_lock.h"

namespace fs = std::filesystem;

namespace {

// This process has a mount namespace of its own (support/private_run_lock.cpp):
// an empty /run for the test shows what a server's first run finds.
class FreshRun : public testing::Test {
  protected:
    // A skip or a failed mount returns before mounted_ is set, and TearDown, which runs even then,
    // leaves the real /run mounted.
    void SetUp() override {
        if (geteuid() != 0 || !private_run_lock_ready())
            GTEST_SKIP() << "needs root and a mount namespace of the test's own";
        ASSERT_EQ(mount("runpak-run", "/run", "tmpfs", 0, "mode=0755,size=1m"), 0)
            << strerror(errno);
        mounted_ = true;
        reset_strict_modes();
    }
    void TearDown() override {
        // Closes the lock file while its file system is still mounted, and makes the next
        // take_run_lock() do its work instead of returning true at once.
        release_run_lock();
        reset_strict_modes();
        if (mounted_)
            umount2("/run", MNT_DETACH);
    }
    bool mounted_ = false;
};

TEST_F(FreshRun, RootMakesItsLockDirectoryAndIgnoresRunLock) {
    // What any user may plant in the shared /run/lock no longer matters.
    fs::create_directory("/run/lock");
    fs::permissions("/run/lock", fs::perms(01777));
    std::ofstream("/run/lock/runpak.lock") << "1\n";
    // Were root to open this file, the owner check in take_run_lock() would refuse it, so success
    // below shows that the path was not used.
    ASSERT_EQ(chown("/run/lock/runpak.lock", 65534, 65534), 0);

    ASSERT_TRUE(take_run_lock());
    struct stat st {};
    ASSERT_EQ(lstat(RUN_LOCK_DIR, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    // flock is advisory, so a second descriptor can read the number while the lock is held.
    std::ifstream lock(RUN_LOCK_PATH);
    std::string pid;
    std::getline(lock, pid);
    EXPECT_EQ(pid, std::to_string(getpid()));
}

TEST_F(FreshRun, LockDirectoryOfOthersIsRefusedByName) {
    struct Case {
        // Spoils one thing in an otherwise acceptable setup; fault is the text expected from the
        // mode check, breaks the label of the case.
        void (*spoil)();
        const char *fault;
        const char *breaks;
    } cases[] = {
        {[] { ASSERT_EQ(chown(RUN_LOCK_DIR, 65534, 65534), 0); },
         "is owned by user 65534, not root", "another user's"},
        {[] { fs::permissions(RUN_LOCK_DIR, fs::perms(0777)); },
         "is writable by group or others (mode 0777)", "writable by every user"},
        {[] { fs::permissions("/run", fs::perms(0777)); },
         "is writable by group or others (mode 0777)", "below a directory every user may write"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.breaks);
        // A refusal is told once per path, and each case asks about the same one: without this,
        // later cases would capture no "Refusing to use" text.
        reset_strict_modes();
        fs::permissions("/run", fs::perms(0755));
        fs::remove_all(RUN_LOCK_DIR);
        ASSERT_TRUE(fs::create_directory(RUN_LOCK_DIR));
        // Set explicitly because the umask decides the mode that create_directory leaves.
        fs::permissions(RUN_LOCK_DIR, fs::perms(0755));
        c.spoil();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(take_run_lock());
        const std::string err = testing::internal::GetCapturedStderr();
        // The walk goes from / downwards and stops at the first fault, so a writable /run is
        // blamed before /run/runpak is looked at.
        const std::string culprit =
            std::string(c.breaks).rfind("below", 0) == 0 ? "/run" : RUN_LOCK_DIR;
        EXPECT_NE(err.find("Refusing to use /run/runpak as root: " + culprit + " " + c.fault),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("The run lock directory /run/runpak is not a directory of root's "
                           "alone; not starting\n"),
                  std::string::npos)
            << err;
        // The directory is judged before the open that would create the lock file.
        EXPECT_FALSE(fs::exists(RUN_LOCK_PATH));
    }
}

} // namespace

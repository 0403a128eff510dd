// SPDX-License-Identifier: GPL-2.0-or-later
// The unit-test process's own mount namespace (private_run_lock.cpp).
#include "private_run_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// A file the code under test makes in /tmp (a burn's capture is always made
// there) lies in the test process's own /tmp: the process that started the
// test, and anyone cleaning up the machine's /tmp, cannot see it.
TEST(PrivateRunLock, TmpIsTheTestProcesssOwn) {
    if (geteuid() != 0 || !private_run_lock_ready())
        GTEST_SKIP() << "needs root and a mount namespace of the test's own";
    std::string name = "/tmp/dataXXXXXX";
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string outside = "/proc/" + std::to_string(getppid()) + "/root" + name;
    EXPECT_FALSE(std::filesystem::exists(outside)) << name << " is in the starter's /tmp";
    EXPECT_TRUE(std::filesystem::exists(name));
    unlink(name.c_str());
}

} // namespace

// SPDX-License-Identifier: GPL-2.0-or-later
// What the output tests put at an output's name in place of a regular file
// (a FIFO, a device, a socket, a link, a directory), made inside the test's
// own directory, and how they tell that it was left exactly as it was.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

namespace special_files {

// What is at path as lstat() sees it: its type, inode, device numbers and,
// for a link, where it leads; "" when nothing is there.
inline std::string identity_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return "";
    std::error_code ec;
    return std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
           std::to_string(st.st_rdev) +
           (S_ISLNK(st.st_mode) ? " -> " + std::filesystem::read_symlink(path, ec).string() : "");
}

// A device node at path with the numbers of the machine's device `like`
// (/dev/null, /dev/full): a writer that replaced it would replace the test's
// copy, never the machine's own.
inline void copy_of_device(const std::string &like, const std::string &path) {
    struct stat real {};
    ASSERT_EQ(stat(like.c_str(), &real), 0) << like;
    ASSERT_TRUE(S_ISCHR(real.st_mode)) << like;
    ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0666, real.st_rdev), 0) << path;
}

inline void fifo(const std::string &path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
}

// A socket's name, as a listening program leaves it.
inline void socket_node(const std::string &path) {
    ASSERT_EQ(mknod(path.c_str(), S_IFSOCK | 0644, 0), 0) << path;
}

} // namespace special_files

// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Replaces a file by filling a hidden temporary in the same directory and renaming it over the
// target. A caller constructs, checks ok(), writes as often as needed and commits once. fd_ is -1
// after a failure or a commit, which makes further writes and commits return false. The destructor
// removes whatever was not committed.
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode() {
    // umask() tells the mask only by setting one, so it is cleared and put back. With mask 027 the
    // result is 0666 & ~027 = 0640.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

void do_nothing(int) {}

} // namespace

AtomicFile::AtomicFile(const std::string &path, std::optional<mode_t> mode)
    : path_(path), mode_(mode) {
    // Hidden, so that a file left by a crash is not taken for a report.
    std::string tmpl = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    // mkostemp() writes the chosen name over the XXXXXX, so it needs a writable buffer ending in a
    // null.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot create a file in " + directory_of(path) + ": " + strerror(errno);
        return;
    }
    temp_ = name.data();
}

AtomicFile::~AtomicFile() {
    if (fd_ >= 0)
        close(fd_);
    if (!committed_ && !temp_.empty())
        unlink(temp_.c_str());
}

bool AtomicFile::fail(const std::string &what) {
    // The message is built first, since close() and unlink() below may change errno.
    error_ = what + " " + temp_ + ": " + strerror(errno);
    failed_ = true;
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    // Nothing half written stays behind, whatever the caller does next.
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
    return false;
}

bool AtomicFile::write(const std::string &text) {
    if (fd_ < 0)
        return false;
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A count of 0 sets no errno, so fail() is given one to report.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return fail("cannot write");
        // A short count is no failure yet. Under a limit of 4096, a text of 100000 bytes first
        // moves on by 4096, and the next call fails with EFBIG.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0 || failed_)
        return false;
    // mkostemp() made the file with mode 0600; setting the mode before the rename means readers
    // never meet the target with that one.
    if (fchmod(fd_, mode_ ? *mode_ : new_file_mode()) != 0)
        return fail("cannot set the mode of");
    // EINVAL: a file system that cannot sync; nothing is lost by going on.
    if (fsync(fd_) != 0 && errno != EINVAL)
        return fail("cannot flush");
    // Given up before close(), so that neither fail() nor the destructor closes the same number
    // twice.
    int fd = fd_;
    fd_ = -1;
    // Some file systems report a lost write only on close.
    if (close(fd) != 0)
        return fail("cannot close");
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        unlink(temp_.c_str());
        error_ = "cannot rename " + temp_ + " to " + path_ + ": " + strerror(err);
        temp_.clear();
        failed_ = true;
        return false;
    }
    committed_ = true;
    // The rename itself must reach the disk before anyone acts on the file.
    int dir = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        // The target is already replaced, so a failed sync here does not turn the result into
        // false.
        static_cast<void>(fsync(dir));
        close(dir);
    }
    return true;
}

bool write_file_atomically(const std::string &path, const std::string &text, std::string *error) {
    AtomicFile file(path);
    if (!file.ok() || !file.write(text) || !file.commit()) {
        *error = file.error();
        return false;
    }
    return true;
}

void catch_file_size_signal() {
    struct sigaction quiet = {};
    quiet.sa_handler = do_nothing;
    quiet.sa_flags = SA_RESTART;
    sigemptyset(&quiet.sa_mask);
    sigaction(SIGXFSZ, &quiet, nullptr);
}

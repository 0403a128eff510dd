// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes text to a hidden temporary file in the target's own directory and renames it into place.
// The constructor creates the file, write() fills it and commit() flushes, closes and renames it,
// in that order; the destructor clears up whatever commit() did not finish. Sharing the directory
// keeps the rename within one file system.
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

} // namespace

AtomicFile::AtomicFile(const std::string &path) : path_(path) {
    // Hidden, so that a file left by a crash is not taken for a report.
    std::string tmpl = directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    // mkstemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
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

// Reads errno, so call it straight after the failed system call.
bool AtomicFile::fail(const std::string &what) {
    error_ = what + " " + temp_ + ": " + strerror(errno);
    return false;
}

bool AtomicFile::write(const std::string &text) {
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        // A write may take less than asked: of 100 bytes with 60 taken, the next turn starts at
        // byte 60 with 40 left.
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("cannot write");
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0)
        return false;
    // mkstemp creates the file with mode 0600, which other users could not read.
    if (fchmod(fd_, 0644) != 0)
        return fail("cannot set the mode of");
    if (fsync(fd_) != 0)
        return fail("cannot flush");
    int fd = fd_;
    // Cleared before close, so that the destructor does not close the same descriptor again if
    // close reports an error.
    fd_ = -1;
    if (close(fd) != 0)
        return fail("cannot close");
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        error_ = "cannot rename " + temp_ + " to " + path_ + ": " + strerror(errno);
        return false;
    }
    committed_ = true;
    // The rename itself must reach the disk before anyone acts on the file.
    int dir = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failures here are not reported: the rename has already happened and the target is the new
    // file.
    if (dir >= 0) {
        fsync(dir);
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

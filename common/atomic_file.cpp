// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/unique_fd.h"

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

const char *kind_of(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}

// Why what is at path must not be replaced, or "" when nothing or a regular
// file is there. A rename would put a regular file in place of a device
// (/dev/null), a FIFO a reader waits on, or a link, leaving the file it
// names as it was, and the writer would report success.
std::string not_replaceable(const std::string &path) {
    // A missing target is no failure: errno keeps what an earlier one said
    // (a caller may still name the failed write to standard output by it).
    const int earlier = errno;
    struct stat st {};
    const bool none = lstat(path.c_str(), &st) != 0;
    errno = earlier;
    if (none || S_ISREG(st.st_mode))
        return {};
    return "cannot replace " + path + ": it is " + kind_of(st.st_mode) + ", not a regular file";
}

std::string temporary_directory() {
    const char *dir = getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

mode_t new_file_mode() {
    // umask() tells the mask only by setting one, so it is cleared and put back. With mask 027 the
    // result is 0666 & ~027 = 0640.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes all of the n bytes at p; false with errno set on failure, a short
// write included (a full disk, a file-size limit).
bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done == 0)
            errno = ENOSPC;
        if (done <= 0)
            return false;
        p += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

void do_nothing(int) {}

} // namespace

AtomicFile::AtomicFile(const std::string &path, std::optional<mode_t> mode, Dash dash)
    : path_(path), mode_(mode), to_standard_output_(dash == Dash::StandardOutput && path == "-") {
    if (!to_standard_output_)
        error_ = not_replaceable(path);
    if (!error_.empty())
        return;
    // Hidden, so that a file left by a crash is not taken for a report.
    std::string tmpl = to_standard_output_ ? temporary_directory() + "/.runpak-output.XXXXXX"
                                           : directory_of(path) + "/." + base_of(path) + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot create a file in " +
                 (to_standard_output_ ? temporary_directory() : directory_of(path)) + ": " +
                 strerror(errno);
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
    return give_up(what + " " + temp_ + ": " + strerror(errno));
}

bool AtomicFile::give_up(const std::string &why) {
    error_ = why;
    failed_ = true;
    // Nothing half written stays behind, whatever the caller does next.
    discard();
    return false;
}

void AtomicFile::discard() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
}

bool AtomicFile::write(const std::string &text) {
    if (fd_ < 0)
        return false;
    return write_all(fd_, text.data(), text.size()) || fail("cannot write");
}

// Standard output gets the whole text, or the command fails: a reader of
// the pipe sees as much as was written before the failure.
bool AtomicFile::copy_to_standard_output() {
    if (lseek(fd_, 0, SEEK_SET) != 0)
        return fail("cannot read back");
    // What the command printed before goes first.
    if (fflush(stdout) != 0)
        return give_up(std::string("cannot write to standard output: ") + strerror(errno));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail("cannot read back");
        if (n == 0)
            break;
        if (!write_all(STDOUT_FILENO, buf, static_cast<size_t>(n)))
            return give_up(std::string("cannot write to standard output: ") + strerror(errno));
    }
    // The temporary file has done its part.
    discard();
    committed_ = true;
    return true;
}

bool AtomicFile::target_holds_the_same() const {
    // Without blocking on a FIFO or following a link: those are never the same.
    UniqueFd target(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat mine {
    }, theirs{};
    if (target.get() < 0 || fstat(target.get(), &theirs) != 0 || !S_ISREG(theirs.st_mode) ||
        fstat(fd_, &mine) != 0 || mine.st_size != theirs.st_size)
        return false;
    char a[65536], b[sizeof a];
    for (off_t at = 0; at < mine.st_size;) {
        const ssize_t n = pread(fd_, a, sizeof a, at);
        if (n <= 0 || pread(target.get(), b, static_cast<size_t>(n), at) != n ||
            memcmp(a, b, static_cast<size_t>(n)) != 0)
            return false;
        at += n;
    }
    return true;
}

bool AtomicFile::commit() {
    if (fd_ < 0 || failed_)
        return false;
    if (to_standard_output_)
        return copy_to_standard_output();
    if (keep_unchanged_ && target_holds_the_same()) {
        discard();
        committed_ = true;
        return true;
    }
    if (fchmod(fd_, mode_ ? *mode_ : new_file_mode()) != 0)
        return fail("cannot set the mode of");
    // EINVAL: a file system that cannot sync; nothing is lost by going on.
    if (fsync(fd_) != 0 && errno != EINVAL)
        return fail("cannot flush");
    int fd = fd_;
    fd_ = -1;
    // Some file systems report a lost write only on close.
    if (close(fd) != 0)
        return fail("cannot close");
    // Something else may have taken the target's name since the start.
    if (std::string why = not_replaceable(path_); !why.empty())
        return give_up(why);
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        int err = errno;
        return give_up("cannot rename " + temp_ + " to " + path_ + ": " + strerror(err));
    }
    committed_ = true;
    // The rename itself must reach the disk before anyone acts on the file.
    int dir = open(directory_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        static_cast<void>(fsync(dir));
        close(dir);
    }
    return true;
}

bool write_file_atomically(const std::string &path, const std::string &text, std::string *error,
                           Dash dash) {
    AtomicFile file(path, 0644, dash);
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

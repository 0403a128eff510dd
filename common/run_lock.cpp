// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/run_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/console.h"
#include "cli/event_log.h"
#include "common/strict_modes.h"

namespace {

int g_lock_fd = -1;

// Standard error and the log: -s and -u keep the console gate closed, and
// an operator or a deployment tool must learn why nothing was done.
void refuse(const std::string &text) {
    fflush(stdout);
    fputs(text.c_str(), stderr);
    log_event(LOG_ERROR, text);
}

// The process number the holder wrote, or "" when it cannot be read.
std::string holder_pid(int fd) {
    char buf[32] = {};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0)
        return {};
    std::string text(buf, static_cast<size_t>(n));
    size_t end = text.find_first_not_of("0123456789");
    return text.substr(0, end);
}

// As root: RUN_LOCK_DIR exists and passes root's strict modes. Returns the
// name to open the lock by, or "" after saying why not.
std::string root_lock_file() {
    if (mkdir(RUN_LOCK_DIR, 0755) != 0 && errno != EEXIST) {
        const int err = errno;
        refuse(format("Cannot create the run lock directory %s: %s; not starting\n", RUN_LOCK_DIR,
                      strerror(err)));
        return {};
    }
    struct stat st {};
    const TrustedPath dir = check_for_root(RUN_LOCK_DIR);
    if (!dir.trusted || stat(dir.use.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        refuse(format("The run lock directory %s is not a directory of root's alone; not "
                      "starting\n",
                      RUN_LOCK_DIR));
        return {};
    }
    return dir.use + "/runpak.lock";
}

} // namespace

const char *run_lock_path() {
    return geteuid() == 0 ? RUN_LOCK_PATH : USER_RUN_LOCK_PATH;
}

bool take_run_lock() {
    if (g_lock_fd >= 0)
        return true;
    const char *const shown = run_lock_path();
    const std::string file = geteuid() == 0 ? root_lock_file() : std::string(shown);
    if (file.empty())
        return false;
    // Not through a link, and not a file of another user taken as the lock.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        int err = errno;
        refuse(format("Cannot open the run lock %s: %s; not starting\n", shown, strerror(err)));
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        refuse(format("The run lock %s is not a regular file of this user; remove it and run "
                      "again\n",
                      shown));
        close(fd);
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        if (err == EWOULDBLOCK) {
            std::string pid = holder_pid(fd);
            refuse(format("Another runpak run (process %s) holds the run lock %s; not starting\n",
                          pid.empty() ? "unknown" : pid.c_str(), shown));
        } else {
            refuse(format("Cannot lock %s: %s; not starting\n", shown, strerror(err)));
        }
        close(fd);
        return false;
    }
    // The holder's number, for the message of a run that finds it taken.
    std::string pid = std::to_string(getpid()) + "\n";
    bool recorded = ftruncate(fd, 0) == 0 &&
                    pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    // The lock is held all the same; only another run's message lacks the number.
    if (!recorded)
        log_event(LOG_WARNING, format("Could not record this run's process number in %s\n", shown));
    g_lock_fd = fd;
    return true;
}

void release_run_lock() {
    if (g_lock_fd < 0)
        return;
    close(g_lock_fd);
    g_lock_fd = -1;
}

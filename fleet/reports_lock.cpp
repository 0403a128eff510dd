// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/reports_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "fleet/text_out.h"

namespace {

// Takes an exclusive flock on a file in the reports directory and leaves it with a forked child,
// so the lock outlives the command that took it. run_lock checks the holder, locks the file,
// writes the owner line and forks; the parent returns at once while the child sits in wait_for.
// Nothing unlocks explicitly: the child's exit closes the last descriptor, and the kernel then
// drops the lock.
int fail(const std::string &path, const char *what) {
    fprintf(stderr, "runpak-fleet: %s: %s: %s\n", printable(path).c_str(), what, strerror(errno));
    return 2;
}

// In the child: returns once holder has ended.
void wait_for(pid_t holder) {
    // A pidfd stays bound to this one process, so a reused pid cannot prolong the wait; it turns
    // readable when the process ends.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, holder, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        while (poll(&p, 1, -1) < 0 && errno == EINTR) {
        }
        close(pidfd);
        return;
    }
    while (kill(holder, 0) == 0 || errno == EPERM)
        usleep(200 * 1000);
}

} // namespace

int run_lock(const std::string &dir, pid_t holder) {
    const std::string path = dir + "/.rollout.lock";
    // Signal 0 only tests existence. Zero and negative values would address process groups, so
    // they are refused first.
    if (holder <= 1 || kill(holder, 0) != 0) {
        fprintf(stderr, "runpak-fleet: lock: no process %d to hold the lock for\n",
                static_cast<int>(holder));
        return 2;
    }
    // No O_TRUNC: the file is opened before the lock is won, and truncating here would erase the
    // current holder's line.
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0)
        return fail(path, "cannot open");
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return fail(path, "cannot lock");
        char text[64] = {};
        ssize_t n = pread(fd.get(), text, sizeof text - 1, 0);
        std::string owner = n > 0 ? std::string(text, static_cast<size_t>(n)) : "";
        while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' '))
            owner.pop_back();
        fprintf(stderr,
                "runpak-fleet: another rollout holds %s (%s): one rollout at a time on a reports "
                "directory\n",
                printable(dir).c_str(),
                owner.empty() ? "holder unknown" : printable(owner).c_str());
        return 1;
    }
    const std::string owner = "ansible-playbook pid " + std::to_string(holder) + "\n";
    if (ftruncate(fd.get(), 0) != 0 ||
        pwrite(fd.get(), owner.data(), owner.size(), 0) != static_cast<ssize_t>(owner.size()))
        return fail(path, "cannot write");
    // Opened here, so that a failure is told before the lock is handed on.
    UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null.get() < 0)
        return fail("/dev/null", "cannot open");
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0)
        return fail(path, "cannot start the lock holder");
    if (child == 0) {
        // Detached from the task that started it, which must not wait for it.
        setsid();
        // Inherited pipes left open would keep a caller that reads to end of file waiting for as
        // long as the child lives.
        if (dup2(null.get(), 0) < 0 || dup2(null.get(), 1) < 0 || dup2(null.get(), 2) < 0)
            _exit(1);
        wait_for(holder);
        _exit(0);
    }
    return 0;
}

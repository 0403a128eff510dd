// SPDX-License-Identifier: GPL-2.0-or-later
// Some unit tests call run modes in this process, and the modes that may
// burn take the server-wide lock in /run/runpak (root's) or /run/lock.
// Each unit test process gets both of its own (a private mount namespace
// with empty tmpfs), as tests/private-run-lock.sh gives every end-to-end
// run: parallel tests, other suites on the machine and a real run never
// meet.
// The machine's journal socket is hidden there as well, and /tmp is an
// empty tmpfs of the process's own: the files the code under test makes
// there (runpak's diagnostics files, the captures of burns, /tmp/dataXXXXXX)
// are this test's alone, and go with it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_run_lock.h"

namespace {

// An empty tmpfs on /tmp. A working directory below /tmp (a build there) is
// bound to its own path in it, and entered again by that name.
bool mount_private_tmp() {
    char buf[4096];
    const char *cwd = getcwd(buf, sizeof buf);
    const bool below_tmp = cwd && std::string(cwd).rfind("/tmp/", 0) == 0;
    // The directory itself, to bind from once /tmp is covered.
    const int held = below_tmp ? open(cwd, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    if (below_tmp && held < 0)
        return false;
    bool ok = mount("runpak-tmp", "/tmp", "tmpfs", 0, "mode=1777") == 0;
    if (ok && below_tmp) {
        const std::string path = cwd;
        for (size_t slash = path.find('/', 5); ok && slash != std::string::npos;
             slash = path.find('/', slash + 1))
            ok = mkdir(path.substr(0, slash).c_str(), 0755) == 0 || errno == EEXIST;
        const std::string from = "/proc/self/fd/" + std::to_string(held);
        ok = ok && (mkdir(cwd, 0755) == 0 || errno == EEXIST) &&
             mount(from.c_str(), cwd, nullptr, MS_BIND, nullptr) == 0 && chdir(cwd) == 0;
    }
    if (held >= 0)
        close(held);
    return ok;
}

struct PrivateRunLock {
    bool ready = false;
    PrivateRunLock() {
        // Not root: the machine's lock cannot be taken by these tests anyway.
        if (geteuid() != 0)
            return;
        // The mount point is made on the machine, as the first real run would.
        if ((mkdir("/run/runpak", 0755) != 0 && errno != EEXIST) || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("runpak-lock", "/run/runpak", "tmpfs", 0, "mode=0755,size=1m") != 0 ||
            mount("runpak-user-lock", "/run/lock", "tmpfs", 0, "mode=1777,size=1m") != 0) {
            fprintf(stderr, "unit tests: no private run lock (%s); the machine's is used\n",
                    strerror(errno));
            return;
        }
        ready = true;
        // Burns of these tests send no entries to the machine's journal.
        if (access("/run/systemd/journal", F_OK) == 0 &&
            mount("runpak-journal", "/run/systemd/journal", "tmpfs", 0, "size=1m") != 0)
            fprintf(stderr, "unit tests: the machine's journal is not hidden (%s)\n",
                    strerror(errno));
        if (!mount_private_tmp())
            fprintf(stderr, "unit tests: /tmp is the machine's (%s)\n", strerror(errno));
    }
};

const PrivateRunLock private_run_lock;

} // namespace

bool private_run_lock_ready() {
    return private_run_lock.ready;
}

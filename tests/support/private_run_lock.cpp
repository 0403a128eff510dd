// SPDX-License-Identifier: GPL-2.0-or-later
// Some unit tests call run modes in this process, and the modes that may
// burn take the server-wide lock in /run/runpak (root's) or /run/lock.
// Each unit test process gets both of its own (a private mount namespace
// with empty tmpfs), as tests/private-run-lock.sh gives every end-to-end
// run: parallel tests, other suites on the machine and a real run never
// meet.
// The machine's journal socket is hidden there as well.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "private_run_lock.h"

namespace {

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
    }
};

const PrivateRunLock private_run_lock;

} // namespace

bool private_run_lock_ready() {
    return private_run_lock.ready;
}

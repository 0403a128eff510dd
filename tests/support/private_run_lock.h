// SPDX-License-Identifier: GPL-2.0-or-later
// The unit-test process's private run lock (private_run_lock.cpp).
#pragma once

// True when this process runs in a mount namespace of its own, with empty
// tmpfs on /run/runpak and /run/lock: a test may then mount over /run too
// without touching the machine's.
bool private_run_lock_ready();

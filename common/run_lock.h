// SPDX-License-Identifier: GPL-2.0-or-later
// The server-wide lock of the runs that may burn: one at a time per server,
// whatever their working directories.
#pragma once

inline constexpr const char *RUN_LOCK_PATH = "/run/lock/runpak.lock";

// Takes the lock for the rest of the run, without waiting. Returns true when
// held; otherwise says on standard error (and in the event log) why, naming
// the process that holds it when another run does, and returns false: the
// caller ends with status 1 before it looks at any adapter.
bool take_run_lock();

// Lets the lock go (the end of the process does too).
void release_run_lock();

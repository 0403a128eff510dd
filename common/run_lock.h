// SPDX-License-Identifier: GPL-2.0-or-later
// The server-wide lock of the runs that may burn: one at a time per server,
// whatever their working directories.
#pragma once

// Root's lock lives in a directory only root can write (created 0755 when
// missing): in /run/lock, which every user may write, anyone could plant a
// file or link that stops every run.
inline constexpr const char *RUN_LOCK_DIR = "/run/runpak";
inline constexpr const char *RUN_LOCK_PATH = "/run/runpak/runpak.lock";

// A run that is not root's (tests, demos) burns no real adapter and cannot
// create RUN_LOCK_DIR: it locks in /run/lock, as runs always did.
inline constexpr const char *USER_RUN_LOCK_PATH = "/run/lock/runpak.lock";

// The lock this process takes: RUN_LOCK_PATH as root, else USER_RUN_LOCK_PATH.
const char *run_lock_path();

// Takes the lock for the rest of the run, without waiting. Returns true when
// held; otherwise says on standard error (and in the event log) why, naming
// the process that holds it when another run does, or the directory when
// RUN_LOCK_DIR is not root's alone, and returns false: the caller ends with
// status 1 before it looks at any adapter.
bool take_run_lock();

// Lets the lock go (the end of the process does too).
void release_run_lock();

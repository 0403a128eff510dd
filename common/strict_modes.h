// SPDX-License-Identifier: GPL-2.0-or-later
// Files root runs or reads from the working directory must be root's alone.
//
// runpak runs ./nic_fw/mstflint and ./getmlnxinfo as root and burns what the
// catalog names: whoever can change one of them, or the directory that holds
// it, can make root run or burn anything. As OpenSSH's StrictModes does for
// ~/.ssh, such a file is refused rather than trusted.
#pragma once

#include <string>

// True when the effective user is not root, or when path (after links), the
// working directory, every directory between it and path, and the directory
// that really holds path are owned by root and not writable by group or
// others. A path that does not exist passes: its use fails on its own.
// Otherwise writes, once per path and run, a line naming the path, the
// offending file or directory and the fix to standard error and the event
// log, and returns false.
bool root_may_use(const std::string &path);

// Forgets which refusals were already told (a new run tells them again).
void reset_strict_modes();

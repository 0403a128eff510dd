// SPDX-License-Identifier: GPL-2.0-or-later
// Files root runs or reads must be root's alone, and so must every
// directory on the way to them.
//
// runpak runs ./nic_fw/mstflint and ./getmlnxinfo as root and burns what the
// catalog names: whoever can change one of them, or any directory that leads
// to it, can make root run or burn anything. As OpenSSH's StrictModes does
// for ~/.ssh, such a file is refused rather than trusted.
#pragma once

#include <string>

// What root may do with a path, and the name to use it by.
struct TrustedPath {
    bool trusted = false;
    // The name to open or run: the path as given when no link lies on its
    // way, otherwise the resolved absolute path that was judged (a link that
    // is changed after the check then changes nothing).
    std::string use;
};

// Judges path for root. Trusted when the effective user is not root, when
// path does not exist (its use fails on its own) and no other user may
// create it (in a sticky directory), or when every directory
// from / down to the file and the file itself, following each link one
// component at a time to wherever it leads, is owned by root and not
// writable by group or others. A sticky directory (such as /tmp) writable
// by others passes when the entry taken from it is root's, but only on the
// way to the working tree: the working directory, everything below it and
// what a link there leads to are refused when others may write them, sticky
// or not. Otherwise writes,
// once per path and run, a line naming the path, the offending file or
// directory and the fix to standard error and the event log.
TrustedPath check_for_root(const std::string &path);

// check_for_root(path).trusted.
bool root_may_use(const std::string &path);

// Forgets which refusals were already told (a new run tells them again).
void reset_strict_modes();

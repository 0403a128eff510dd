// SPDX-License-Identifier: GPL-2.0-or-later
// The tools runpak-activate and runpak-config run, at the paths Debian installs them to.
//
// They run as root, so they are held to the same strict modes as the flash
// tool. There is no way to name other tools: the tests put their stand-ins
// at these paths with bind mounts in a private mount namespace, which only
// root can make and which nothing outside that namespace sees.
#pragma once

#include <string>

// iproute2's devlink: /usr/sbin/devlink, or /sbin/devlink where /usr is not merged.
inline constexpr const char *DEVLINK_PATHS[] = {"/usr/sbin/devlink", "/sbin/devlink"};
// mstfwreset and mstconfig of the mstflint package.
inline constexpr const char *MSTFWRESET_PATH = "/usr/bin/mstfwreset";
inline constexpr const char *MSTCONFIG_PATH = "/usr/bin/mstconfig";

// The tool's path when one of the paths holds an executable regular file
// that root may use (root_may_use, which tells a refusal itself); "" when
// none does. *why gets the reason then.
std::string usable_devlink(std::string *why);
std::string usable_mstfwreset(std::string *why);
std::string usable_mstconfig(std::string *why);

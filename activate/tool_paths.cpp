// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/tool_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/strict_modes.h"

namespace {

// Finds the external tools at fixed paths and says why one is refused. Each lookup ends in this
// check, which goes from existence to file type and execute permission to root_may_use, and gives
// the reason of the first test that fails.
std::string usable(const std::string &path, std::string *why) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *why = path + " is missing";
        return {};
    }
    if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        *why = path + " is not an executable file";
        return {};
    }
    if (!root_may_use(path)) {
        *why = path + " may be changed by others than root";
        return {};
    }
    return path;
}

} // namespace

std::string usable_devlink(std::string *why) {
    for (const char *path : DEVLINK_PATHS) {
        struct stat st {};
        // Existence alone picks the path: a /usr/sbin/devlink that is present but refused is the
        // answer, and /sbin/devlink is not tried after it.
        if (stat(path, &st) == 0)
            return usable(path, why);
    }
    *why = std::string(DEVLINK_PATHS[0]) + " is missing (package iproute2)";
    return {};
}

namespace {

std::string usable_mstflint_tool(const char *tool, std::string *why) {
    std::string path = usable(tool, why);
    // Relies on the wording set in usable, so a file that exists but is refused gets no package
    // hint.
    if (path.empty() && why->find("missing") != std::string::npos)
        *why += " (package mstflint)";
    return path;
}

} // namespace

std::string usable_mstfwreset(std::string *why) {
    return usable_mstflint_tool(MSTFWRESET_PATH, why);
}

std::string usable_mstconfig(std::string *why) {
    return usable_mstflint_tool(MSTCONFIG_PATH, why);
}

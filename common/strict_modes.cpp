#include "common/strict_modes.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/held_output.h"

namespace {

std::set<std::string> g_told;

std::string working_directory() {
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? std::string(cwd.get()) : std::string(".");
}

std::string real_path(const std::string &path) {
    std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
    return real ? std::string(real.get()) : std::string();
}

std::string parent_of(const std::string &path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// What is wrong with one file or directory, or "" when nothing is.
std::string fault_of(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return {};
    if (st.st_uid != 0)
        return format("is owned by user %u, not root", static_cast<unsigned>(st.st_uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return format("is writable by group or others (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
    return {};
}

} // namespace

bool root_may_use(const std::string &path) {
    if (geteuid() != 0)
        return true;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return true;

    // The holders by name, from the working directory down, then the file.
    std::vector<std::string> checked;
    std::string rest = path;
    while (rest.rfind("./", 0) == 0)
        rest.erase(0, 2);
    if (rest.empty() || rest[0] != '/') {
        checked.push_back(".");
        for (size_t slash = rest.find('/'); slash != std::string::npos;
             slash = rest.find('/', slash + 1))
            checked.push_back(rest.substr(0, slash));
    } else {
        checked.push_back(parent_of(rest));
    }
    checked.push_back(path);
    // A link (nic_fw/mstflint -> /usr/bin/mstflint is usual) leads to
    // another directory, which can replace the file just as well.
    const std::string real = real_path(path);
    if (!real.empty())
        checked.push_back(parent_of(real));

    for (const std::string &p : checked) {
        std::string fault = fault_of(p);
        if (fault.empty())
            continue;
        const std::string shown = p == "." ? working_directory() : p;
        if (g_told.insert(path).second) {
            std::string text =
                format("Refusing to use %s as root: %s %s; run \"chown root %s\" "
                       "and \"chmod go-w %s\" if it is to be trusted\n",
                       path.c_str(), shown.c_str(), fault.c_str(), shown.c_str(), shown.c_str());
            console_err(text);
            log_event(LOG_ERROR, text);
        }
        return false;
    }
    return true;
}

void reset_strict_modes() {
    g_told.clear();
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/strict_modes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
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

// The kernel's own limit on links followed while resolving one name.
constexpr int LINKS_MAX = 40;

std::vector<std::string> components(const std::string &path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string> &parts) {
    std::string path;
    for (const std::string &p : parts)
        path += "/" + p;
    return path.empty() ? "/" : path;
}

std::string working_directory() {
    std::unique_ptr<char, decltype(&free)> cwd(getcwd(nullptr, 0), &free);
    return cwd ? std::string(cwd.get()) : std::string();
}

std::string link_text(const std::string &path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

bool open_to_others(const struct stat &st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool sticky_dir(const struct stat &st) {
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// Whether the resolved path lies in the working directory cwd or below it
// ("" when the working directory cannot be named: nothing does).
bool at_or_below(const std::string &path, const std::string &cwd) {
    if (cwd.empty())
        return false;
    if (cwd == "/" || path == cwd)
        return true;
    return path.size() > cwd.size() && path.compare(0, cwd.size(), cwd) == 0 &&
           path[cwd.size()] == '/';
}

// What is wrong with an entry taken from a directory, or "" when nothing is.
// A link is judged by where it leads; in a directory others may write, only
// the sticky bit keeps them from replacing an entry, and only one of root's.
// A sticky directory passes only on the way to the working tree, as /tmp
// does: in the working tree runpak looks for files that may be missing
// (nic_fw/SHA256SUMS.sig), and there no other user may create one.
std::string fault_of(const struct stat &parent, const struct stat &st, bool in_tree) {
    const bool shared_parent = open_to_others(parent);
    if (st.st_uid != 0 && (!S_ISLNK(st.st_mode) || shared_parent))
        return format("is owned by user %u, not root", static_cast<unsigned>(st.st_uid));
    if (S_ISLNK(st.st_mode))
        return {};
    if (open_to_others(st) && (in_tree || !sticky_dir(st)))
        return format("is writable by group or others (mode %04o)",
                      static_cast<unsigned>(st.st_mode & 07777));
    return {};
}

struct Refusal {
    std::string culprit; // the file or directory at fault, "" when none
    std::string fault;   // fault_of()'s text, or a sentence of its own
    bool fixable = true; // chown and chmod mend it
};

// One name still to walk, and how to show it while no link was followed.
struct Step {
    std::string name;
    std::string shown;        // "" once the walk left the path as given
    bool enters_tree = false; // the end of a link that lies in the working tree
};

// The steps of the path as given: a relative one is shown from the working
// directory's view ("nic_fw", then "./nic_fw/mstflint" itself).
std::deque<Step> steps_of(const std::string &path) {
    std::deque<Step> steps;
    const std::vector<std::string> parts = components(path);
    const bool relative = path.empty() || path[0] != '/';
    std::string shown;
    for (size_t i = 0; i < parts.size(); i++) {
        if (relative) {
            if (parts[i] != "." || !shown.empty())
                shown += (shown.empty() ? "" : "/") + parts[i];
        } else {
            shown += "/" + parts[i];
        }
        steps.push_back({parts[i], i + 1 == parts.size() ? path : shown});
    }
    return steps;
}

// Walks path from / down, judging every directory and the file; sets *use.
// Returns the refusal, or one with an empty fault.
Refusal walk(const std::string &path, std::string *use) {
    *use = path;
    std::vector<std::string> dir; // the resolved directory reached so far
    // The working tree: the working directory, what lies below it and what
    // a link in it leads to.
    std::string cwd = working_directory();
    if (cwd.empty() || cwd[0] != '/')
        cwd.clear();
    bool in_tree = at_or_below("/", cwd); // whether dir lies in the working tree
    struct stat here {};
    if (lstat("/", &here) != 0)
        return {};
    if (std::string f = fault_of(here, here, in_tree); !f.empty())
        return {"/", f};

    std::deque<Step> steps = steps_of(path);
    if (path.empty() || path[0] != '/') {
        if (cwd.empty())
            return {path, "lies in a working directory that cannot be named", false};
        std::deque<Step> above;
        for (const std::string &part : components(cwd))
            above.push_back({part, ""});
        steps.insert(steps.begin(), above.begin(), above.end());
    }

    bool linked = false;
    int links = 0;
    while (!steps.empty()) {
        const Step step = steps.front();
        steps.pop_front();
        if (step.name == ".")
            continue;
        if (step.name == "..") {
            if (!dir.empty())
                dir.pop_back();
            if (lstat(joined(dir).c_str(), &here) != 0)
                return {};
            in_tree = at_or_below(joined(dir), cwd);
            linked = true; // the name as given no longer tells the way
            continue;
        }
        const std::string entry = joined(dir) + (dir.empty() ? "" : "/") + step.name;
        struct stat st {};
        const std::string shown = linked || step.shown.empty() ? entry : step.shown;
        // A missing file passes: its use fails on its own. Unless others
        // may create it in the meantime, in a sticky directory.
        if (lstat(entry.c_str(), &st) != 0) {
            if (errno == ENOENT && open_to_others(here))
                return {shown, "is missing from a directory where others may create it", false};
            return {};
        }
        const bool entry_in_tree = in_tree || step.enters_tree || at_or_below(entry, cwd);
        if (std::string f = fault_of(here, st, entry_in_tree); !f.empty())
            return {shown, f};
        if (S_ISLNK(st.st_mode)) {
            if (++links > LINKS_MAX)
                return {path, format("leads through more than %d links", LINKS_MAX), false};
            const std::string target = link_text(entry);
            if (target.empty())
                return {};
            // The directories on the way to where the link leads are judged
            // as any others; where it leads takes the link's place.
            std::deque<Step> next;
            for (const std::string &part : components(target))
                next.push_back({part, ""});
            if (!next.empty())
                next.back().enters_tree = entry_in_tree;
            steps.insert(steps.begin(), next.begin(), next.end());
            if (target[0] == '/') {
                dir.clear();
                in_tree = at_or_below("/", cwd);
                if (lstat("/", &here) != 0)
                    return {};
            }
            linked = true;
            continue;
        }
        dir.push_back(step.name);
        here = st;
        in_tree = entry_in_tree;
    }
    // Without a link on the way, the name as given leads where the walk went.
    if (linked)
        *use = joined(dir);
    return {};
}

} // namespace

TrustedPath check_for_root(const std::string &path) {
    TrustedPath result;
    result.use = path;
    if (geteuid() != 0) {
        result.trusted = true;
        return result;
    }
    const Refusal refusal = walk(path, &result.use);
    if (refusal.fault.empty()) {
        result.trusted = true;
        return result;
    }
    result.use = path;
    if (g_told.insert(path).second) {
        const std::string &c = refusal.culprit;
        std::string text =
            refusal.fixable
                ? format("Refusing to use %s as root: %s %s; run \"chown root %s\" and "
                         "\"chmod go-w %s\" if it is to be trusted\n",
                         path.c_str(), c.c_str(), refusal.fault.c_str(), c.c_str(), c.c_str())
                : format("Refusing to use %s as root: %s %s\n", path.c_str(), c.c_str(),
                         refusal.fault.c_str());
        console_err(text);
        log_event(LOG_ERROR, text);
    }
    return result;
}

bool root_may_use(const std::string &path) {
    return check_for_root(path).trusted;
}

void reset_strict_modes() {
    g_told.clear();
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/reports_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "fleet/fleet_report.h"

namespace fs = std::filesystem;

namespace {

// Turns the files of the reports directory into a view per server. scan_servers strips known
// suffixes from file names and gathers a bit mask for each host, list_servers keeps just the
// sorted names, and summarize passes these to summarize_servers. That function picks one state per
// server by file precedence and, for a readable report, adds a row per device with the action the
// policy leaves in effect. Directory errors come back as nullopt with a message, while an
// unreadable report becomes a row and a problem entry.
bool ends_with(const std::string &text, const std::string &suffix) {
    // Strictly longer, so a bare ".xml" does not count as a server with an empty name; it also
    // keeps the subtraction below from wrapping.
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char *const SUFFIXES[] = {".xml", ".noadapter", ".failed", ".unreachable"};

// The error_code overload does not throw; a path that cannot be examined counts as no file.
bool is_file(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

// A server's own list replaces the fleet list, with no merging. The reference points into the
// policy and is valid only as long as that entry is.
const ApplyList &ApplyPolicy::for_host(const std::string &host) const {
    auto it = hosts.find(host);
    return it == hosts.end() ? fleet : it->second;
}

const std::vector<std::string> &action_label_order() {
    // The last five are the constants summarize_servers uses for rows about a whole server, so
    // totals can be matched by label.
    static const std::vector<std::string> order = {
        "upgrade",  "rewrite", "downgrade",      "Nothing",   "invalid",
        NO_ADAPTER, NO_DEVICE, DISCOVERY_FAILED, UNREACHABLE, UNREADABLE_REPORT};
    return order;
}

bool valid_host_name(const std::string &host) {
    // Only a leading dot is refused, so "node1.lan" passes while ".node1", "a/b" and "a=b" do not.
    return !host.empty() && host[0] != '.' && host.find_first_of("/=") == std::string::npos;
}

std::optional<std::string> read_text_file(const std::string &path) {
    // A FIFO or a device at a file's name would never end (or start) the
    // read: only a regular file is read, and opening waits for no writer.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return text;
        text.append(buf, static_cast<size_t>(n));
    }
}

std::optional<std::map<std::string, unsigned>> scan_servers(const std::string &dir,
                                                            std::string *error) {
    std::map<std::string, unsigned> found;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
        *error = "cannot read the directory: " + ec.message();
        return std::nullopt;
    }
    // An error in increment also ends the loop, which is why ec is tested again afterwards: a
    // listing cut short must not pass for a complete one.
    for (; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Hidden names are temporary files of a write in progress.
        if (name.empty() || name[0] == '.' || !is_file(it->path().string()))
            continue;
        // Files of one host are merged under its name: "web1.xml" and "web1.failed" give web1 the
        // mask 1 | 4 = 5. Names with other suffixes are ignored.
        for (unsigned i = 0; i < std::size(SUFFIXES); i++)
            if (ends_with(name, SUFFIXES[i]))
                found[name.substr(0, name.size() - std::string(SUFFIXES[i]).size())] |= 1u << i;
    }
    if (ec) {
        *error = "cannot read the directory: " + ec.message();
        return std::nullopt;
    }
    return found;
}

// Names of the files NAME + suffix directly in dir, sorted; none when dir
// is absent. Hidden names are files being written.
std::vector<std::string> names_in(const std::string &dir, const std::string &suffix) {
    std::set<std::string> names;
    std::error_code ec;
    // Unlike scan_servers, an error simply ends the listing and the names found so far are
    // returned. Entries are not checked to be regular files, so callers must cope with a name they
    // cannot read.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() > suffix.size() && name[0] != '.' &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.insert(name.substr(0, name.size() - suffix.size()));
    }
    return {names.begin(), names.end()};
}

std::optional<std::vector<std::string>> list_servers(const std::string &dir, std::string *error) {
    std::optional<std::map<std::string, unsigned>> found = scan_servers(dir, error);
    if (!found)
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto &[name, files] : *found)
        names.push_back(name);
    return names;
}

std::optional<FleetSummary> summarize(const std::string &dir, const ApplyPolicy &policy,
                                      std::string *error) {
    std::optional<std::vector<std::string>> servers = list_servers(dir, error);
    if (!servers)
        return std::nullopt;
    return summarize_servers(dir, *servers, policy);
}

FleetSummary summarize_servers(const std::string &dir, const std::vector<std::string> &servers,
                               const ApplyPolicy &policy) {
    FleetSummary summary;
    summary.servers = servers;
    for (const std::string &host : servers) {
        const std::string base = dir + "/" + host;
        // Adds the one row that stands for the server itself, with nothing to burn.
        auto server_row = [&](const char *action) {
            summary.rows.push_back({host, "-", "", "", "", "", action, "Nothing"});
        };
        // A failed discovery outweighs a report left from an earlier one.
        if (is_file(base + ".failed")) {
            // The file's presence decides the state; if its text cannot be read, the failure is
            // kept with an empty reason.
            summary.failures[host] = read_text_file(base + ".failed").value_or("");
            server_row(DISCOVERY_FAILED);
            continue;
        }
        if (is_file(base + ".unreachable")) {
            summary.failures[host] = read_text_file(base + ".unreachable").value_or("");
            server_row(UNREACHABLE);
            continue;
        }
        if (is_file(base + ".xml")) {
            std::vector<FleetDevice> devices;
            std::string why;
            if (!read_fleet_report(base + ".xml", &devices, &why)) {
                summary.problems.push_back(host + ".xml: " + why);
                server_row(UNREADABLE_REPORT);
                continue;
            }
            // The device loop adds nothing for an empty report, so this row keeps the server
            // visible in the summary.
            if (devices.empty())
                server_row(NO_DEVICE);
            const ApplyList &list = policy.for_host(host);
            for (const FleetDevice &d : devices) {
                // Keeps both the action the report asks for and the one that remains under the
                // host's list.
                summary.rows.push_back({host, d.address, d.product, d.psid, d.installed,
                                        d.available, action_name(d.action),
                                        action_name(effective_action(d.action, list))});
                summary.identities[{host, d.address}] = d.identity;
            }
            continue;
        }
        // Reached by elimination, when none of .failed, .unreachable and .xml is there.
        server_row(NO_ADAPTER);
    }
    return summary;
}

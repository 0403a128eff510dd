// SPDX-License-Identifier: GPL-2.0-or-later
// Pieces shared by the end-to-end tests: server lines, catalogs, and small
// searches over console text and log entries.
#pragma once

#include <string>
#include <vector>

#include "simulated_server.h"

namespace scenario {

// A vendor adapter 15B3:1003, subsystem 15B3:0050, at addr.
inline std::string adapter(const std::string &addr, const std::string &fw, const std::string &psid,
                           const std::string &extra = "") {
    return addr + " 15b3 1003 0200 15b3 0050 fw=" + fw + " psid=" + psid + " " + extra + "\n";
}

// One catalog element for boards of that PSID, in the attribute order the
// catalog reader relies on.
inline std::string entry(const std::string &psid, const std::string &rom, const std::string &file,
                         const std::string &name = "Dual-port 56Gb VPI adapter") {
    return "  <fw name=\"" + name + "\" venid=\"15B3\" devid=\"1003\" subvenid=\"15B3\" PSID=\"" +
           psid + "\" subdevid=\"0050\" rom=\"" + rom + "\" fwFile=\"" + file + "\"/>\n";
}

inline std::string catalog(const std::vector<std::string> &entries) {
    std::string xml = "<?xml version=\"1.0\"?>\n<firmware>\n";
    for (const std::string &e : entries)
        xml += e;
    return xml + "</firmware>\n";
}

// Entries of the run's log with that tag whose text contains needle.
inline std::vector<LogEntry> entries_with(const SimulatedServer &s, const std::string &tag,
                                          const std::string &needle) {
    std::vector<LogEntry> found;
    for (const LogEntry &e : s.log_entries())
        if (e.tag == tag && e.text.find(needle) != std::string::npos)
            found.push_back(e);
    return found;
}

inline size_t count_of(const std::string &haystack, const std::string &needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        n++;
    return n;
}

} // namespace scenario

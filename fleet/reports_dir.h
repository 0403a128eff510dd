// SPDX-License-Identifier: GPL-2.0-or-later
// What the rollout collects on the controller, per server: REPORTS_DIR with
// HOST.xml (discovery report), HOST.noadapter, HOST.failed, HOST.config.json
// (configuration reading), plan/HOST.xml and outcome/HOST.json.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fleet/apply_list.h"

// The burns applied fleet-wide and per server (--apply, --apply-host).
struct ApplyPolicy {
    ApplyList fleet = default_apply_list();
    std::map<std::string, ApplyList> hosts;
    const ApplyList &for_host(const std::string &host) const;
};

// One row of the fleet summary: a server's adapter, or the server itself
// (address "-") when discovery found no adapter or failed.
struct SummaryRow {
    std::string server, address, product, psid, installed, available, action, effective;
};

inline constexpr const char *NO_ADAPTER = "no adapter";
inline constexpr const char *DISCOVERY_FAILED = "discovery failed";
inline constexpr const char *UNREACHABLE =
    "unreachable"; // HOST.unreachable: dropped out of discovery
inline constexpr const char *UNREADABLE_REPORT = "unreadable report";
inline constexpr const char *NO_DEVICE = "no device"; // a report whose devices were all removed

struct FleetSummary {
    std::vector<std::string> servers;            // every server, sorted
    std::vector<SummaryRow> rows;                // by server, then in report order
    std::map<std::string, std::string> failures; // HOST.failed contents by server
    std::vector<std::string> problems;           // reports that could not be read, and why
    // "15B3-1013-15B3-0003" of each adapter, by server and address.
    std::map<std::pair<std::string, std::string>, std::string> identities;
};

// Which of a server's files the directory holds.
inline constexpr unsigned HAS_REPORT = 1, HAS_NOADAPTER = 2, HAS_FAILED = 4, HAS_UNREACHABLE = 8;

// Per server of dir, the HAS_ bits of its files; nullopt (and *error) when
// dir cannot be read.
std::optional<std::map<std::string, unsigned>> scan_servers(const std::string &dir,
                                                            std::string *error);

// Names of the files NAME + suffix directly in dir, sorted; none when dir
// is absent. Hidden names are files being written.
std::vector<std::string> names_in(const std::string &dir, const std::string &suffix);

// Names of the servers that have any of HOST.xml, HOST.noadapter, HOST.failed, HOST.unreachable
// in dir, sorted; nullopt (and *error) when dir cannot be read.
std::optional<std::vector<std::string>> list_servers(const std::string &dir, std::string *error);

// The summary of dir for the policy; nullopt (and *error) when dir cannot be read.
std::optional<FleetSummary> summarize(const std::string &dir, const ApplyPolicy &policy,
                                      std::string *error);

// The summary of the named servers' files in dir.
FleetSummary summarize_servers(const std::string &dir, const std::vector<std::string> &servers,
                               const ApplyPolicy &policy);

// A server name that can name files in the reports directory: not empty, no
// leading dot, no "/" (subdirectories) and no "=" (--apply-host HOST=LIST).
bool valid_host_name(const std::string &host);

// Contents of a regular file, or nullopt when it cannot be read or is none
// (a FIFO, a device, a directory).
std::optional<std::string> read_text_file(const std::string &path);

// The order in which totals list the action labels.
const std::vector<std::string> &action_label_order();

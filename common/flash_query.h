// SPDX-License-Identifier: GPL-2.0-or-later
// The flash tool's query: "./nic_fw/mstflint -d ADDR q 2>&1", once per
// vendor port, the ports' queries run side by side.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/subprocess.h"

inline constexpr const char *FLASH_TOOL = "./nic_fw/mstflint";

// The two labels the inventory takes from a query's output.
inline constexpr const char *LABEL_FW_VERSION = "FW Version";
inline constexpr const char *LABEL_PSID = "PSID";

// Longest query value accepted; a longer one counts as not found.
inline constexpr size_t QUERY_VALUE_MAX = 49;

// How many of the tool's first output lines a failed query keeps for the
// diagnostics file, and how much of each.
inline constexpr size_t QUERY_KEPT_LINES = 20;
inline constexpr size_t QUERY_KEPT_LINE_MAX = 1000;

// Longest query output line kept; the rest of a longer line is read and
// dropped, so that a tool printing without line feeds cannot grow memory.
inline constexpr size_t QUERY_LINE_MAX = size_t{64} * 1024;

// How much of a failed query's first answer line the event log shows.
inline constexpr size_t QUERY_ANSWER_SHOWN_MAX = 200;

// How many queries run at once unless RUNPAK_QUERY_JOBS says otherwise.
inline constexpr size_t QUERY_JOBS_DEFAULT = 16;
inline constexpr size_t QUERY_JOBS_MAX = 256;

// Cuts the value out of one output line that contains label: the characters
// from position len(label)+1 without blanks, less the ending line feed.
// Returns nullopt when nothing was taken.
std::optional<std::string> cut_query_value(const std::string &line, const std::string &label);

// Reads one query's output as it comes, in pieces of any size. For each
// label the first line containing it (case ignored) gives the value, cut by
// cut_query_value(); a value longer than QUERY_VALUE_MAX counts as not
// found. Keeps the first QUERY_KEPT_LINES lines for the diagnostics. A line
// is kept up to QUERY_LINE_MAX characters; the rest of it is dropped.
class QueryOutput {
  public:
    void feed(std::string_view piece);
    // End of the output: a last line without line feed counts too.
    void finish();

    const std::optional<std::string> &fw_version() const { return fw_version_; }
    const std::optional<std::string> &psid() const { return psid_; }
    // Which card the device belongs to: "GUID " + the first GUID ("GUIDs:"
    // first value or "Base GUID:"), else "MAC " + the first MAC ("MACs:"
    // first value or "Base MAC:"); nullopt when the output shows neither.
    // Devices of one card share a flash.
    std::optional<std::string> card() const;
    // How much of an unfinished line is held: at most QUERY_LINE_MAX.
    size_t held() const { return line_.size(); }
    // Each with its line feed, if it had one; cut at QUERY_KEPT_LINE_MAX.
    const std::vector<std::string> &first_lines() const { return first_lines_; }

  private:
    void take_line(const std::string &line);

    std::string line_;
    bool fw_version_seen_ = false, psid_seen_ = false;
    std::optional<std::string> fw_version_, psid_;
    std::optional<std::string> guid_, mac_;
    std::vector<std::string> first_lines_;
};

// One vendor port's query and what came of it.
struct PortQuery {
    std::string address;
    std::string command; // the command text as shown (the shell runs the tool by its checked name)
    QueryOutput output;
    ChildResult end;      // started (false: no shell could be started), exit_code or signal
    bool refused = false; // not run: root must not trust the tool (see strict_modes.h)
};

// The query command text for a PCI address.
std::string query_command(const std::string &address);

// The same command for the tool at another name (single-quoted for the
// shell); query_command() when tool is FLASH_TOOL.
std::string query_command_for(const std::string &tool, const std::string &address);

// How many queries run at once: RUNPAK_QUERY_JOBS (1 to QUERY_JOBS_MAX) when
// set, else QUERY_JOBS_DEFAULT. An unusable value is named on standard error
// and the default used.
size_t query_jobs();

// Runs the query of every address, `jobs` at a time, with LC_ALL=C, and
// returns the results in the order of the addresses. A query running for
// a minute is named once on standard error. *interrupted receives the
// signal that interrupted the wait (every query then ended), or 0.
std::vector<PortQuery> query_ports(const std::vector<std::string> &addresses, size_t jobs,
                                   int *interrupted);

// What is wrong with the flash tool's executable, as one sentence that ends
// with a line feed, or an empty text when it can be run.
std::string flash_tool_problem();

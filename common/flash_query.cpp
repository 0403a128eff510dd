// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/flash_query.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "common/command_set.h"
#include "common/job_count.h"
#include "common/strict_modes.h"

namespace {

bool contains_ignoring_case(const std::string &text, const std::string &label) {
    auto it = std::search(text.begin(), text.end(), label.begin(), label.end(), [](char a, char b) {
        return tolower(static_cast<unsigned char>(a)) == tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// The value of the first line holding the label, bounded.
void take_value(const std::string &line, const char *label, bool &seen,
                std::optional<std::string> &value) {
    if (seen || !contains_ignoring_case(line, label))
        return;
    seen = true;
    value = cut_query_value(line, label);
    if (value && value->size() > QUERY_VALUE_MAX)
        value.reset();
}

// The first word after "label:" at the start of line, when it is a hex
// number of 12 to 16 digits ("N/A" is no identity).
std::optional<std::string> identity_value(const std::string &line, const char *label) {
    const std::string start = std::string(label) + ":";
    if (line.rfind(start, 0) != 0)
        return std::nullopt;
    size_t from = line.find_first_not_of(" \t", start.size());
    if (from == std::string::npos)
        return std::nullopt;
    size_t to = line.find_first_of(" \t\r\n", from);
    std::string word = line.substr(from, to == std::string::npos ? std::string::npos : to - from);
    if (word.size() < 12 || word.size() > 16 || !std::all_of(word.begin(), word.end(), [](char c) {
            return isxdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    // An unset identity (all ones, all zeros) names no card.
    if (word.find_first_not_of("fF") == std::string::npos ||
        word.find_first_not_of('0') == std::string::npos)
        return std::nullopt;
    for (char &c : word)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return word;
}

} // namespace

std::optional<std::string> cut_query_value(const std::string &line, const std::string &label) {
    // The label and its one separator character are skipped by position.
    size_t start = label.size() + 1;
    if (start >= line.size())
        return std::nullopt;
    std::string value;
    for (size_t i = start; i < line.size(); i++)
        if (line[i] != ' ')
            value.push_back(line[i]);
    if (value.empty())
        return std::nullopt;
    if (value.back() == '\n')
        value.pop_back();
    return value;
}

void QueryOutput::feed(std::string_view piece) {
    while (!piece.empty()) {
        size_t nl = piece.find('\n');
        std::string_view part =
            piece.substr(0, nl == std::string_view::npos ? piece.size() : nl + 1);
        piece.remove_prefix(part.size());
        // Past the bound a line's rest is read and dropped; its first part
        // still counts, and the line feed that ends it too.
        if (line_.size() < QUERY_LINE_MAX)
            line_.append(part.substr(0, QUERY_LINE_MAX - line_.size()));
        if (nl == std::string_view::npos)
            return;
        if (line_.back() != '\n')
            line_.push_back('\n');
        take_line(line_);
        line_.clear();
    }
}

void QueryOutput::finish() {
    if (!line_.empty())
        take_line(line_);
    line_.clear();
}

void QueryOutput::take_line(const std::string &line) {
    take_value(line, LABEL_FW_VERSION, fw_version_seen_, fw_version_);
    take_value(line, LABEL_PSID, psid_seen_, psid_);
    for (const char *label : {"GUIDs", "Base GUID"})
        if (!guid_)
            guid_ = identity_value(line, label);
    for (const char *label : {"MACs", "Base MAC"})
        if (!mac_)
            mac_ = identity_value(line, label);
    if (first_lines_.size() < QUERY_KEPT_LINES) {
        std::string kept = line.substr(0, QUERY_KEPT_LINE_MAX);
        if (kept.size() < line.size() && line.back() == '\n')
            kept.push_back('\n');
        first_lines_.push_back(std::move(kept));
    }
}

std::optional<std::string> QueryOutput::card() const {
    if (guid_)
        return "GUID " + *guid_;
    if (mac_)
        return "MAC " + *mac_;
    return std::nullopt;
}

std::string query_command(const std::string &address) {
    return std::string(FLASH_TOOL) + " -d " + address + " q 2>&1";
}

std::string query_command_for(const std::string &tool, const std::string &address) {
    if (tool == FLASH_TOOL)
        return query_command(address);
    std::string quoted = "'";
    for (char c : tool)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "' -d " + address + " q 2>&1";
}

size_t query_jobs() {
    return job_count("RUNPAK_QUERY_JOBS", QUERY_JOBS_DEFAULT, QUERY_JOBS_MAX, "queries");
}

std::vector<PortQuery> query_ports(const std::vector<std::string> &addresses, size_t jobs,
                                   int *interrupted) {
    std::vector<PortQuery> queries(addresses.size());
    std::vector<ShellJob> set(addresses.size());
    // A tool root must not trust is not run at all; the refusal is told once.
    // One that is trusted is run by the name that was judged, so that a link
    // on its way changed afterwards changes nothing.
    const TrustedPath tool =
        addresses.empty() ? TrustedPath{true, FLASH_TOOL} : check_for_root(FLASH_TOOL);
    for (size_t i = 0; i < addresses.size(); i++) {
        PortQuery &q = queries[i];
        q.address = addresses[i];
        q.command = query_command(q.address);
        q.refused = !tool.trusted;
        set[i].command = query_command_for(tool.use, q.address);
        set[i].what = "the flash tool query of " + q.address;
        set[i].output = [&q](std::string_view piece) { q.output.feed(piece); };
    }
    if (!tool.trusted) {
        *interrupted = 0;
        return queries;
    }
    CommandSetOptions options;
    options.jobs = jobs;
    // The labels parsed are the tool's own, untranslated ones.
    options.environment = {"LC_ALL=C"};
    *interrupted = run_command_set(set, options);
    for (size_t i = 0; i < queries.size(); i++) {
        queries[i].output.finish();
        queries[i].end = set[i].result;
    }
    return queries;
}

std::string flash_tool_problem() {
    struct stat st;
    const bool found = stat(FLASH_TOOL, &st) == 0;
    if (!found && (errno == ENOENT || errno == ENOTDIR))
        return std::string("The flash tool ") + FLASH_TOOL +
               " is missing: no adapter can be queried. Install it (Debian package mstflint) "
               "as nic_fw/mstflint.\n";
    if (!found || !S_ISREG(st.st_mode) || access(FLASH_TOOL, X_OK) != 0)
        return std::string("The flash tool ") + FLASH_TOOL +
               " is not executable: no adapter can be queried. Make it executable (chmod 0755 "
               "nic_fw/mstflint).\n";
    return {};
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/mstconfig.h"

#include <sstream>

#include "cli/console.h"
#include "common/subprocess.h"

namespace {

// A run's cause: its first "-E-" line, else its last line of output, else
// how it ended.
std::string cause_of(const CapturedChild &child) {
    // The added newline keeps an unterminated last line of out from merging with the first of err.
    // As err is read second, its last non-blank line is preferred when no "-E-" line exists.
    std::istringstream lines(child.out + "\n" + child.err);
    std::string last;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("-E-", 0) == 0) {
            // The search starts at 3, just past "-E-", so "-E- Failed to open device" yields
            // "Failed to open device". A line with nothing but spaces after the mark keeps what
            // follows it, possibly nothing.
            const size_t text = line.find_first_not_of(' ', 3);
            return printable(line.substr(text == std::string::npos ? 3 : text));
        }
        if (line.find_first_not_of(" \t") != std::string::npos)
            last = line;
    }
    if (!last.empty())
        return printable(last);
    // Tested before signal and exit_code, which describe only a child that ran.
    if (!child.started)
        return "could not be started";
    return child.signal ? format("killed by signal %d", child.signal)
                        : format("exit status %d", child.exit_code);
}

} // namespace

ConfigQuery parse_config_query(const std::string &out) {
    ConfigQuery q;
    std::istringstream lines(out);
    bool table = false;
    for (std::string line; std::getline(lines, line);) {
        // The heading alone makes the query ok, so a table without rows gives ok with no keys.
        if (line.rfind("Configurations:", 0) == 0) {
            table = true;
            q.ok = true;
            continue;
        }
        if (!table)
            continue;
        // The star is cut off first so that it cannot be read as a word of its own and shift the
        // columns. On an empty line, line[0] is the terminating NUL, which std::string allows to
        // be read.
        std::istringstream words(line[0] == '*' ? line.substr(1) : line);
        std::string key;
        ConfigValues v;
        std::string surplus;
        // A row is exactly four words. A blank line has too few and the note starting "The '*'
        // shows" too many, so either ends the table.
        if (!(words >> key >> v.deflt >> v.current >> v.next) || (words >> surplus))
            break; // the line after the table
        q.keys[key] = v;
    }
    if (!q.ok)
        q.error = "mstconfig shows no configuration table";
    return q;
}

ConfigQuery query_config(const std::string &mstconfig, const std::string &qualified) {
    CapturedChild child = run_captured_shielded(mstconfig, {mstconfig, "-e", "-d", qualified, "q"});
    // Output of a failed run is not parsed, even if it holds a table; it serves only to find the
    // cause.
    if (!child.started || child.signal || child.exit_code != 0) {
        ConfigQuery q;
        q.error = "mstconfig query failed: " + cause_of(child);
        return q;
    }
    return parse_config_query(child.out);
}

std::string set_config(const std::string &mstconfig, const std::string &qualified,
                       const std::vector<std::pair<std::string, std::string>> &values) {
    // All the pairs go into one set command, each as a single argument such as NUM_OF_VFS=8.
    // set_config_command repeats these options as text, so the two must change together.
    std::vector<std::string> argv = {mstconfig, "-y", "-d", qualified, "set"};
    for (const auto &[key, value] : values)
        argv.push_back(key + "=" + value);
    CapturedChild child = run_captured_shielded(mstconfig, argv);
    if (child.started && !child.signal && child.exit_code == 0)
        return {};
    return cause_of(child);
}

std::string set_config_command(const std::string &qualified,
                               const std::vector<std::pair<std::string, std::string>> &values) {
    std::string text = "mstconfig -y -d " + qualified + " set";
    for (const auto &[key, value] : values)
        text += " " + key + "=" + value;
    return printable(text);
}

std::string changes_text(const std::vector<KeyChange> &changes) {
    std::string text;
    for (const KeyChange &c : changes)
        text += (text.empty() ? "" : ", ") + c.key + " " + c.from + " -> " + c.to;
    return printable(text);
}

std::vector<KeyChange> waiting_for_reset(const ConfigQuery &query) {
    std::vector<KeyChange> waiting;
    if (query.ok)
        for (const auto &[key, values] : query.keys)
            if (shown_number(values.current) != shown_number(values.next))
                waiting.push_back({key, values.current, values.next});
    return waiting;
}

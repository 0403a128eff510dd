// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/config_output.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "activate/activation_output.h"
#include "adapter_config/desired_state.h"
#include "cli/console.h"

namespace {

using nlohmann::ordered_json;

// Puts "-" in place of an empty value, so a table cell is never blank.
std::string shown(const std::string &value) {
    return value.empty() ? "-" : printable(value);
}

// The indent of -1 puts the whole document on one line. The replace handler swaps invalid UTF-8
// for the replacement character; the library's default is to throw, which would lose the output
// over one odd byte from a tool.
std::string dumped(const ordered_json &doc) {
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace

// Keys outside MANAGED_KEYS are left out, even when a raw: map sets them.
std::string config_table(const std::vector<AdapterReading> &adapters) {
    std::vector<std::vector<std::string>> rows = {
        {"Address", "PSID", "Key", "Default", "Current", "Next boot"}};
    for (const AdapterReading &a : adapters) {
        // An unreadable adapter gets one row instead of one per key, with the error in the last
        // column, under "Next boot".
        if (!a.config.ok) {
            rows.push_back({a.address, shown(a.psid), "-", "-", "-", shown(a.config.error)});
            continue;
        }
        for (const char *key : MANAGED_KEYS) {
            auto it = a.config.keys.find(key);
            if (it == a.config.keys.end())
                rows.push_back({a.address, shown(a.psid), key, "not offered"});
            else
                rows.push_back({a.address, shown(a.psid), key, shown(it->second.deflt),
                                shown(it->second.current), shown(it->second.next)});
        }
    }
    return table_text(rows);
}

// ordered_json keeps members in the order they are added, so the field order written here is the
// order printed.
std::string config_json(const std::vector<AdapterReading> &adapters, int status) {
    ordered_json list = ordered_json::array();
    for (const AdapterReading &a : adapters) {
        ordered_json keys = ordered_json::object();
        if (a.config.ok)
            for (const char *key : MANAGED_KEYS) {
                // A key the adapter lacks gets "offered": false and no value members, so a reader
                // should test "offered" first. If the query failed, "keys" is an empty object and
                // "error" gives the reason.
                auto it = a.config.keys.find(key);
                if (it == a.config.keys.end())
                    keys[key] = {{"offered", false}};
                else
                    keys[key] = {{"offered", true},
                                 {"default", printable(it->second.deflt)},
                                 {"current", printable(it->second.current)},
                                 {"next_boot", printable(it->second.next)}};
            }
        list.push_back({{"address", a.address},
                        {"psid", printable(a.psid)},
                        {"device", a.device},
                        {"error", printable(a.config.error)},
                        {"keys", keys}});
    }
    return dumped({{"adapters", list}, {"status", status}});
}

// With no adapters all_of is true, so an empty list gives 0.
int show_status(const std::vector<AdapterReading> &adapters) {
    return std::all_of(adapters.begin(), adapters.end(),
                       [](const AdapterReading &a) { return a.config.ok; })
               ? 0
               : 2;
}

std::string apply_table(const std::vector<ConfigResult> &results) {
    std::vector<std::vector<std::string>> rows = {{"Address", "PSID", "Outcome", "Reason"}};
    for (const ConfigResult &r : results)
        rows.push_back({r.address, shown(r.psid), config_outcome_name(r.outcome), shown(r.reason)});
    return table_text(rows);
}

// "changes" is empty for an adapter in place, refused or skipped. It lists the planned keys after
// a dry run and also after a set that failed, so it must be read together with "outcome".
std::string apply_json(const std::vector<ConfigResult> &results, int status) {
    ordered_json list = ordered_json::array();
    for (const ConfigResult &r : results) {
        ordered_json changes = ordered_json::array();
        for (const KeyChange &c : r.changes)
            changes.push_back({{"key", c.key}, {"from", printable(c.from)}, {"to", c.to}});
        list.push_back({{"address", r.address},
                        {"psid", printable(r.psid)},
                        {"outcome", config_outcome_name(r.outcome)},
                        {"reason", printable(r.reason)},
                        {"changes", changes}});
    }
    return dumped({{"adapters", list}, {"status", status}});
}

// The order of the tests is the ranking: one failed adapter and one waiting for a reset give 2,
// not 3. Without results the status is 0, or 3 if the run was interrupted.
int apply_status(const std::vector<ConfigResult> &results, bool interrupted) {
    auto any = [&](ConfigOutcome o) {
        return std::any_of(results.begin(), results.end(),
                           [o](const ConfigResult &r) { return r.outcome == o; });
    };
    if (any(ConfigOutcome::failed))
        return 2;
    if (any(ConfigOutcome::set_pending_reset) || any(ConfigOutcome::unknown) || interrupted)
        return 3;
    return 0;
}

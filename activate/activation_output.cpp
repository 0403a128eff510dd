// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/activation_output.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cli/console.h"

namespace {

// Turns the collected results into the table, the JSON document and the exit status. Both outputs
// pass the versions, PSID and reason through printable; the table shows an empty value as "-",
// which the JSON does not. The caller works out the status first and hands it to outcome_json, so
// the document and the exit status start from the same number.
std::string shown(const std::string &value) {
    return value.empty() ? "-" : printable(value);
}

// null for a card that was not activated.
nlohmann::ordered_json health_json(const std::optional<CardHealth> &health) {
    if (!health)
        return nullptr;
    auto number = [](const std::optional<uint64_t> &n) {
        return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json reporters = nlohmann::ordered_json::array();
    for (const ReporterHealth &r : health->reporters)
        reporters.push_back(
            {{"name", r.name},
             {"state", r.state ? nlohmann::ordered_json(*r.state) : nlohmann::ordered_json()},
             {"errors_before", number(r.errors_before)},
             {"errors_after", number(r.errors_after)}});
    return {{"links", health->links},
            {"reporters", reporters},
            {"healthy", health->healthy},
            {"reason", printable(health->reason)}};
}

// {"pending": [{"key", "current", "next_boot"}], "verified": true|false|null}.
nlohmann::ordered_json config_json(const AdapterResult &r) {
    nlohmann::ordered_json pending = nlohmann::ordered_json::array();
    for (const KeyChange &c : r.config_pending)
        pending.push_back({{"key", printable(c.key)},
                           {"current", printable(c.from)},
                           {"next_boot", printable(c.to)}});
    return {{"pending", pending},
            {"verified", r.config_verified ? nlohmann::ordered_json(*r.config_verified)
                                           : nlohmann::ordered_json()}};
}

} // namespace

std::string table_text(const std::vector<std::vector<std::string>> &rows) {
    std::vector<size_t> width;
    for (const auto &row : rows)
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            width.resize(std::max(width.size(), i + 1));
            width[i] = std::max(width[i], row[i].size());
        }
    std::string text;
    for (const auto &row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i] + std::string(width[i] - row[i].size() + 2, ' ')
                                       : row[i];
        text += line + "\n";
    }
    return text;
}

std::string outcome_table(const std::vector<AdapterResult> &results) {
    std::vector<std::vector<std::string>> rows = {
        {"Address", "PSID", "Running", "Stored", "Outcome", "Reason"}};
    for (const AdapterResult &r : results)
        rows.push_back({r.address, shown(r.psid), shown(r.running), shown(r.stored),
                        outcome_name(r.outcome), shown(r.reason)});
    return table_text(rows);
}

std::string outcome_json(const std::vector<AdapterResult> &results,
                         const std::string &config_not_checked, int status) {
    nlohmann::ordered_json adapters = nlohmann::ordered_json::array();
    for (const AdapterResult &r : results)
        adapters.push_back({{"address", r.address},
                            {"psid", printable(r.psid)},
                            {"running", printable(r.running)},
                            {"stored", printable(r.stored)},
                            {"outcome", outcome_name(r.outcome)},
                            {"reason", printable(r.reason)},
                            {"seconds", std::round(r.seconds * 1000) / 1000},
                            {"health", health_json(r.health)},
                            {"config", config_json(r)}});
    nlohmann::ordered_json doc = {{"adapters", adapters},
                                  {"config_not_checked", printable(config_not_checked)},
                                  {"status", status}};
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int activation_status(const std::vector<AdapterResult> &results, bool interrupted) {
    auto any = [&](Outcome o) {
        return std::any_of(results.begin(), results.end(),
                           [o](const AdapterResult &r) { return r.outcome == o; });
    };
    // A card unhealthy after its activation stops a rollout as a failed
    // one does, whatever its outcome says was done.
    if (any(Outcome::failed) || std::any_of(results.begin(), results.end(), unhealthy))
        return 2;
    // Nothing is known of a device devlink does not know: firmware burnt
    // into it may wait as well (a card bound to vfio-pci, say).
    // An interrupted run is not a complete one, even when the card at hand
    // was its last: no caller may take it for "nothing pending".
    if (any(Outcome::pending_reboot) || any(Outcome::unknown) || interrupted)
        return 3;
    return 0;
}

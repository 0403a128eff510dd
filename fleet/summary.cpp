// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/summary.h"

#include <algorithm>
#include <cstdio>

#include "common/atomic_file.h"
#include "fleet/fleet_model.h"
#include "fleet/text_out.h"

namespace {

// Turns the rows of a loaded fleet into totals, a printed table, CSV and JSON. run_summary loads
// the state, prints the table and totals, reports problems, and writes both files last. The three
// row formats share COLUMNS and cells, which must keep the same order, and the totals all come
// from count_by, which is told by member pointer which column to count.
Totals count_by(const FleetSummary &summary, std::string SummaryRow::*column) {
    std::map<std::string, int> counts;
    for (const SummaryRow &row : summary.rows)
        counts[row.*column]++;
    Totals totals;
    for (const std::string &label : action_label_order()) {
        auto it = counts.find(label);
        if (it != counts.end()) {
            totals.emplace_back(label, it->second);
            // Erasing what has been placed leaves only labels outside the known order, which the
            // last loop appends sorted by name. Labels with no rows never appear.
            counts.erase(it);
        }
    }
    for (const auto &[label, count] : counts)
        totals.emplace_back(label, count);
    return totals;
}

// Starting from object() makes empty totals print as {} rather than null.
nlohmann::ordered_json totals_object(const Totals &totals) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &[label, count] : totals)
        object[label] = count;
    return object;
}

// These names are the JSON keys and CSV header as they stand, and the table titles in upper case.
// A new column needs its value at the same position in cells.
const char *const COLUMNS[] = {"server",    "address",   "product", "psid",
                               "installed", "available", "action",  "effective"};

std::vector<std::string> cells(const SummaryRow &r) {
    return {r.server,    r.address,   r.product, r.psid,
            r.installed, r.available, r.action,  r.effective};
}

} // namespace

Totals action_totals(const FleetSummary &summary) {
    return count_by(summary, &SummaryRow::action);
}

Totals effective_totals(const FleetSummary &summary) {
    return count_by(summary, &SummaryRow::effective);
}

// Rows with address "-" are skipped here but still counted by action, so three rows with one "-"
// give 2 adapters and action totals adding up to 3.
int adapter_count(const FleetSummary &summary) {
    return static_cast<int>(std::count_if(summary.rows.begin(), summary.rows.end(),
                                          [](const SummaryRow &r) { return r.address != "-"; }));
}

std::string totals_text(const Totals &totals) {
    std::string text;
    for (const auto &[label, count] : totals)
        text += (text.empty() ? "" : ", ") + label + " " + std::to_string(count);
    return text.empty() ? "none" : text;
}

// The replace handler keeps dump from throwing on invalid UTF-8. Escaping runs on the finished
// text, because backslashes added before dump would be escaped a second time.
std::string json_text(const nlohmann::ordered_json &value) {
    return json_bidi_escaped(
               value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
           "\n";
}

std::string summary_csv(const FleetSummary &summary) {
    std::string csv = csv_line(std::vector<std::string>(std::begin(COLUMNS), std::end(COLUMNS)));
    for (const SummaryRow &row : summary.rows)
        csv += csv_line(cells(row));
    return csv;
}

nlohmann::ordered_json summary_json(const FleetSummary &summary) {
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const SummaryRow &row : summary.rows) {
        nlohmann::ordered_json object;
        std::vector<std::string> values = cells(row);
        for (size_t i = 0; i < values.size(); i++)
            object[COLUMNS[i]] = values[i];
        rows.push_back(object);
    }
    nlohmann::ordered_json totals;
    totals["servers"] = summary.servers.size();
    totals["adapters"] = adapter_count(summary);
    totals["action"] = totals_object(action_totals(summary));
    totals["effective"] = totals_object(effective_totals(summary));
    return {{"rows", rows}, {"totals", totals}};
}

int run_summary(const ApplyPolicy &policy, const std::string &dir, bool keep_going) {
    std::string error;
    std::optional<FleetState> state = load_fleet_dir(dir, policy, false, &error);
    if (!state) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(dir).c_str(), error.c_str());
        return 2;
    }
    const FleetSummary *summary = &state->summary;
    // binary_search relies on the server list being sorted. An unknown host is only warned about
    // and leaves the exit code alone.
    for (const auto &[host, list] : policy.hosts)
        if (!std::binary_search(summary->servers.begin(), summary->servers.end(), host))
            fprintf(stderr, "runpak-fleet: --apply-host %s: no such server in %s\n",
                    printable(host).c_str(), printable(dir).c_str());

    std::vector<std::vector<std::string>> table;
    std::vector<std::string> header;
    for (const char *column : COLUMNS) {
        std::string title = column;
        std::transform(title.begin(), title.end(), title.begin(), ::toupper);
        header.push_back(title);
    }
    // The titles go in as an ordinary row, so they count towards the column widths.
    table.push_back(header);
    for (const SummaryRow &row : summary->rows)
        table.push_back(cells(row));
    printf("%s", aligned_table(table).c_str());
    printf("\n%zu servers, %d adapters\n", summary->servers.size(), adapter_count(*summary));
    printf("By action: %s\n", totals_text(action_totals(*summary)).c_str());
    printf("Effective: %s\n", totals_text(effective_totals(*summary)).c_str());
    // Flushed so that the table comes before the problems on standard error when both go to the
    // same place.
    fflush(stdout);

    int result = 0;
    for (const std::string &problem : summary->problems) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());
        // A problem sets the code but does not stop the run: the files below are still written
        // from the rows there are.
        result = keep_going ? 0 : 2;
    }
    // The CSV goes first; if it fails, the JSON is not attempted and an older summary.json stays.
    if (!write_file_atomically(dir + "/summary.csv", summary_csv(*summary), &error) ||
        !write_file_atomically(dir + "/summary.json", json_text(summary_json(*summary)), &error)) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
        return 2;
    }
    return result;
}

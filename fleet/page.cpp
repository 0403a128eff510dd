// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include <openssl/evp.h>

#include "common/atomic_file.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_time.h"
#include "fleet/history.h"
#include "fleet/history_db.h"
#include "fleet/page_assets.h"
#include "fleet/text_out.h"
#include "integrity/sha256_file.h"

namespace {

std::string esc(const std::string &text) {
    return html_escape(text);
}

// "nothing to do" -> "c-nothing-to-do": the colour class of a label.
std::string colour_class(const std::string &label) {
    std::string out = "c-";
    for (char c : label)
        out += c == ' ' ? '-' : c;
    static const char *const known[] = {"c-upgrade",
                                        "c-rewrite",
                                        "c-downgrade",
                                        "c-nothing-to-do",
                                        "c-no-catalog-entry",
                                        "c-invalid-action",
                                        "c-burnt",
                                        "c-failed",
                                        "c-untouched",
                                        "c-stopped",
                                        "c-unreadable",
                                        "c-behind",
                                        "c-current",
                                        "c-ahead",
                                        "c-no-adapter",
                                        "c-no-device",
                                        "c-discovery-failed",
                                        "c-unreadable-report"};
    return std::find(std::begin(known), std::end(known), out) != std::end(known) ? out : "c-other";
}

// "12,345": counts as people read them.
std::string count_text(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

struct Bar {
    std::string label;
    int count;
    std::string colour;
};

// A horizontal bar chart whose title and description say what it shows in
// words, for readers who do not see it.
std::string bar_chart(const std::string &id, const std::string &title, const std::vector<Bar> &bars,
                      const std::string &unit, int width = 600) {
    // The labels' column is as wide as the longest label (13 px text is at
    // most about 8 px a character), so that no label runs into its bar.
    size_t longest = 0;
    for (const Bar &b : bars)
        longest = std::max(longest, b.label.size());
    const int label_width = std::max(width * 19 / 60, int(longest) * 8 + 8);
    // Room after the bar for its count.
    const int bar_width = std::max(60, width - label_width - 70), row = 26,
              height = row * int(bars.size()) + 4;
    width = std::max(width, label_width + bar_width + 70);
    int most = 1;
    for (const Bar &b : bars)
        most = std::max(most, b.count);
    std::string desc;
    for (const Bar &b : bars)
        desc += (desc.empty() ? "" : "; ") + b.label + ": " + count_text(b.count) + " " + unit;
    const std::string w = std::to_string(width), h = std::to_string(height);
    std::string svg = "<svg viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w + "\" height=\"" + h +
                      "\" role=\"img\" aria-labelledby=\"" + id + "-t " + id + "-d\"><title id=\"" +
                      id + "-t\">" + esc(title) + "</title><desc id=\"" + id + "-d\">" + esc(desc) +
                      "</desc>";
    for (size_t i = 0; i < bars.size(); i++) {
        const Bar &b = bars[i];
        int y = int(i) * row + 2;
        int w = b.count ? std::max(2, b.count * bar_width / most) : 0;
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 15) + "\">" + esc(b.label) + "</text>";
        svg += "<rect x=\"" + std::to_string(label_width) + "\" y=\"" + std::to_string(y + 2) +
               "\" width=\"" + std::to_string(w) + "\" height=\"18\" class=\"" + b.colour +
               "\" stroke=\"#333\" stroke-width=\"" + (w ? "0.5" : "0") + "\"/>";
        svg += "<text x=\"" + std::to_string(label_width + w + 6) + "\" y=\"" +
               std::to_string(y + 15) + "\">" + count_text(b.count) + "</text>";
    }
    return svg + "</svg>";
}

std::string figures(const std::vector<std::pair<std::string, int>> &totals,
                    const std::string &unit) {
    std::string html = "<ul class=\"figures\">";
    for (const auto &[label, count] : totals)
        html += "<li><b>" + count_text(count) + "</b> <span class=\"key " + colour_class(label) +
                "\"></span>" + esc(label) + " <span class=\"note\">" + unit + "</span></li>";
    return html + "</ul>";
}

std::vector<Bar> bars_of(const std::vector<std::pair<std::string, int>> &totals) {
    std::vector<Bar> bars;
    for (const auto &[label, count] : totals)
        bars.push_back({label, count, colour_class(label)});
    return bars;
}

// One bar per past time, split by version: how the model's adapters moved
// from version to version. The description says it in words.
std::string time_chart(
    const std::string &id, const std::string &title,
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, int>>>> &times) {
    const int label_width = 90, bar_width = 300, row = 22, height = row * int(times.size()) + 4,
              width = label_width + bar_width + 10;
    int most = 1;
    std::vector<std::string> versions;
    for (const auto &[when, counts] : times) {
        int n = 0;
        for (const auto &[version, count] : counts) {
            n += count;
            if (std::find(versions.begin(), versions.end(), version) == versions.end())
                versions.push_back(version);
        }
        most = std::max(most, n);
    }
    std::string desc;
    for (const auto &[when, counts] : times) {
        desc += (desc.empty() ? "" : "; ") + when.substr(0, 10) + ":";
        for (size_t i = 0; i < counts.size(); i++)
            desc +=
                std::string(i ? ", " : " ") + counts[i].first + " " + count_text(counts[i].second);
    }
    const std::string w = std::to_string(width), h = std::to_string(height);
    std::string svg = "<svg viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w + "\" height=\"" + h +
                      "\" role=\"img\" class=\"over-time\" aria-labelledby=\"" + id + "-t " + id +
                      "-d\"><title id=\"" + id + "-t\">" + esc(title) + "</title><desc id=\"" + id +
                      "-d\">" + esc(desc) + "</desc>";
    for (size_t i = 0; i < times.size(); i++) {
        int y = int(i) * row + 2, x = label_width;
        svg += "<text x=\"0\" y=\"" + std::to_string(y + 14) + "\">" +
               esc(times[i].first.substr(0, 10)) + "</text>";
        for (const auto &[version, count] : times[i].second) {
            int part = count * bar_width / most;
            size_t shade = static_cast<size_t>(
                std::find(versions.begin(), versions.end(), version) - versions.begin());
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y + 2) +
                   "\" width=\"" + std::to_string(part) + "\" height=\"16\" class=\"v" +
                   std::to_string(shade % 6) + "\"><title>" + esc(version) + ": " +
                   count_text(count) + "</title></rect>";
            x += part;
        }
    }
    return svg + "</svg>";
}

std::string model_chart(const ModelVersions &m, size_t index, bool with_baseline) {
    std::vector<Bar> bars;
    int adapters = 0;
    for (const auto &[version, count] : m.installed) {
        std::string standing = version_standing(version, m.repository);
        bars.push_back({version + (standing.empty() ? "" : " (" + standing + ")"), count,
                        standing.empty() ? "c-other" : "c-" + standing});
        adapters += count;
    }
    std::string name = m.product.empty() ? "(no product name)" : m.product;
    std::string psid = m.psid.empty() ? "(no PSID)" : m.psid;
    std::string html =
        "<figure><figcaption>" + esc(name) + " &middot; PSID " + esc(psid) + "</figcaption><p>" +
        count_text(adapters) + (adapters == 1 ? " adapter" : " adapters") +
        "; repository: " + (m.repository.empty() ? "no catalog entry" : esc(m.repository)) + "</p>";
    if (with_baseline)
        html += "<p class=\"baseline\">Baseline: " +
                (m.target.empty() ? std::string("not pinned")
                                  : "target " + esc(m.target) + ", " + count_text(m.compliant) +
                                        " of " + count_text(adapters) + " compliant") +
                "</p>";
    html += bar_chart("m" + std::to_string(index),
                      "Installed versions of " + name + ", PSID " + psid +
                          (m.repository.empty() ? "" : ", repository " + m.repository),
                      bars, "adapters", 420);
    if (!m.over_time.empty())
        html += time_chart("t" + std::to_string(index),
                           "Versions of " + name + ", PSID " + psid + " over time", m.over_time);
    return html + "</figure>";
}

// Rows up to which the table is shown open.
constexpr size_t OPEN_TABLE_ROWS = 2000;

// The choices of a filter: the column's distinct values, sorted.
std::string options_of(const PageModel &model, std::string PageRow::*column) {
    std::vector<std::string> values;
    for (const PageRow &r : model.rows)
        if (std::find(values.begin(), values.end(), r.*column) == values.end())
            values.push_back(r.*column);
    std::sort(values.begin(), values.end());
    std::string html = "<option value=\"\">any</option>";
    for (const std::string &v : values)
        html += "<option>" + esc(v) + "</option>";
    return html;
}

std::string table(const PageModel &model, bool with_outcome, time_t now) {
    std::string html =
        "<form id=\"filters\" hidden role=\"search\" aria-label=\"Filter the table\">"
        "<label>Server <input name=\"server\" type=\"search\" autocomplete=\"off\"></label>"
        "<label>Action <select name=\"action\">" +
        options_of(model, &PageRow::action_class) + "</select></label>";
    if (with_outcome)
        html += "<label>Outcome <select name=\"outcome\">" + options_of(model, &PageRow::outcome) +
                "</select></label>";
    html += "<label><input name=\"group\" type=\"checkbox\"> One row per server</label>"
            "<output id=\"shown\" aria-live=\"polite\"></output></form>";

    // A browser lays out a table of thousands of rows for seconds: a large
    // fleet's table stays folded until it is opened, or filtered by the
    // script; a small fleet's is open.
    const size_t rows = model.rows.size();
    html += std::string("<details id=\"table\"") + (rows <= OPEN_TABLE_ROWS ? " open" : "") +
            "><summary>The table of " + count_text(static_cast<long long>(rows)) +
            " rows (folded above " + count_text(OPEN_TABLE_ROWS) + " rows)</summary>";
    html += "<div class=\"wide\"><table id=\"fleet\"><caption>" +
            count_text(static_cast<long long>(rows)) +
            " rows: failures first, then servers stopped by the canary rule, then burns still "
            "to do</caption><thead><tr>";
    for (const char *column : {"Server", "Address", "Model", "PSID", "Installed", "Available",
                               "Action", "Effective", "Outcome"}) {
        if (!with_outcome && std::string(column) == "Outcome")
            continue;
        html += "<th scope=\"col\">" + std::string(column) + "</th>";
    }
    if (model.with_reported)
        html += "<th scope=\"col\">Reported</th>";
    if (model.with_activation)
        html += "<th scope=\"col\">Activation</th>";
    if (model.with_baseline)
        html += "<th scope=\"col\">Baseline</th>";
    html += "</tr></thead><tbody>\n";
    std::map<size_t, std::string> anchors;
    for (const auto &[server, id] : model.failed_servers)
        anchors[std::stoul(id.substr(1))] = id;
    size_t index = 0;
    // Cells without end tags keep a page of thousands of rows small.
    for (const PageRow &r : model.rows) {
        auto anchor = anchors.find(index++);
        html += std::string("<tr") + (anchor != anchors.end() ? " id=" + anchor->second : "") +
                (r.rank <= 1 ? " class=r" + std::to_string(r.rank) : "") + ">";
        html += "<th scope=row>" + esc(r.row.server) + "<td>" + esc(r.row.address) + "<td>" +
                esc(r.row.product) + "<td>" + esc(r.row.psid) + "<td>" + esc(r.row.installed) +
                "<td>" + esc(r.row.available) + "<td class=" + colour_class(r.action_class) + ">" +
                esc(r.action_class) + "<td>" + esc(r.row.effective);
        // The colour key is the cell's own ::before: a page of 20,000 rows
        // is a megabyte smaller without an element for it.
        if (with_outcome)
            html += "<td class=" + colour_class(r.outcome) + ">" + esc(r.outcome);
        if (model.with_reported) {
            std::optional<time_t> t = parse_iso_utc(r.reported);
            html += "<td>" + esc(r.reported.substr(0, 16)) +
                    (t ? " <span class=note>(" + age_text(*t, now) + " ago)</span>" : "");
        }
        if (model.with_activation)
            html += "<td>" + esc(r.activation);
        if (model.with_baseline)
            html += "<td>" + esc(r.compliance);
        // The row's end tag keeps the line feed out of its last cell.
        html += "</tr>\n";
    }
    return html + "</tbody></table></div></details>";
}

std::string base64_sha256(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), digest,
                            static_cast<int>(size));
    out.resize(static_cast<size_t>(n));
    return out;
}

// UTC; SOURCE_DATE_EPOCH, when set, for pages that must come out the same.
time_t page_now() {
    time_t now = time(nullptr);
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"))
        now = static_cast<time_t>(strtoll(epoch, nullptr, 10));
    return now;
}

std::string generated_text(time_t now) {
    struct tm tm {};
    gmtime_r(&now, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

} // namespace

std::string render_page(const PageModel &model, time_t now,
                        const std::optional<CatalogFacts> &catalog) {
    const std::string generated = generated_text(now);
    const std::string style = PAGE_STYLE, script = PAGE_SCRIPT;
    // Nothing may load from anywhere, no form may send and no base element
    // re-point the page's links, and only this page's own script and style
    // apply, even should a value ever slip past the escaping.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "form-action 'none'; base-uri 'none'; style-src 'sha256-" +
        base64_sha256(style) + "'; script-src 'sha256-" + base64_sha256(script) +
        "'\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Fleet firmware, " +
        esc(generated) + "</title><style>" + style + "</style></head><body>\n";

    html += "<header><h1>Fleet adapter firmware</h1><dl class=\"facts\"><dt>Generated</dt><dd>" +
            esc(generated) + "</dd><dt>Servers</dt><dd>" + count_text(model.servers) + " (" +
            count_text(model.servers_without_adapter) + " without vendor adapter, " +
            count_text(model.servers_failed) +
            " whose discovery failed)</dd>"
            "<dt>Adapters</dt><dd>" +
            count_text(model.adapters) + "</dd><dt>Catalog</dt><dd>" +
            (catalog ? esc(catalog->name) + ", SHA-256 <code>" + esc(catalog->sha256) + "</code>"
                     : std::string("not named (runpak-fleet page --catalog FILE names it)")) +
            "</dd></dl></header>\n";

    // The first thing to see: which servers failed, each a link to its row.
    html += "<p class=\"headline" + std::string(model.failed_servers.empty() ? "" : " failed") +
            "\" id=\"failed-servers\"><b>" +
            count_text(static_cast<long long>(model.failed_servers.size())) + "</b> failed " +
            (model.failed_servers.size() == 1 ? "server" : "servers");
    constexpr size_t LINKED = 50;
    for (size_t i = 0; i < model.failed_servers.size() && i < LINKED; i++)
        html += std::string(i ? ", " : ": ") + "<a href=\"#" + model.failed_servers[i].second +
                "\">" + esc(model.failed_servers[i].first) + "</a>";
    if (model.failed_servers.size() > LINKED)
        html += " and " + count_text(static_cast<long long>(model.failed_servers.size() - LINKED)) +
                " more";
    html += "</p>\n";

    html += "<div class=\"totals\">";
    html += "<section aria-labelledby=\"h-actions\"><h2 id=\"h-actions\">Adapters by action</h2>" +
            figures(model.action_totals, "adapters") + "<figure>" +
            bar_chart("actions", "Adapters by action", bars_of(model.action_totals), "adapters") +
            "</figure></section>\n";
    if (model.outcome_totals)
        html += "<section aria-labelledby=\"h-outcome\"><h2 id=\"h-outcome\">Servers by rollout "
                "outcome</h2>" +
                figures(*model.outcome_totals, "servers") + "<figure>" +
                bar_chart("outcomes", "Servers by rollout outcome", bars_of(*model.outcome_totals),
                          "servers") +
                "</figure><p class=\"note\">stopped: planned, but not reached after a failure "
                "stopped the rollout.</p></section>\n";
    html += "</div>\n";

    html += "<section aria-labelledby=\"h-models\"><h2 id=\"h-models\">Installed versions per "
            "adapter model</h2><p class=\"note\">Each bar counts the adapters that run a version, "
            "named behind, current or ahead of the repository's.</p><div class=\"models\">";
    for (size_t i = 0; i < model.models.size(); i++)
        html += model_chart(model.models[i], i, model.with_baseline);
    html += "</div></section>\n";

    html += "<section aria-labelledby=\"h-failed\"><h2 id=\"h-failed\">Failed servers</h2>";
    if (model.failures.empty())
        html += "<p>No server failed.</p>";
    for (const auto &[server, lines] : model.failures) {
        html += "<h3>" + esc(server) + "</h3><pre>";
        size_t shown = lines.size();
        while (shown > 0 && lines[shown - 1].empty())
            shown--;
        for (size_t i = 0; i < shown; i++)
            html += esc(lines[i]) + "\n";
        html += lines.empty() ? "(no log lines)</pre>" : "</pre>";
    }
    html += "</section>\n";

    html += "<section aria-labelledby=\"h-table\"><h2 id=\"h-table\">All servers and "
            "adapters</h2>" +
            table(model, model.outcome_totals.has_value(), now) + "</section>\n";
    return html + "<script>" + script + "</script>\n</body></html>\n";
}

namespace {

// Up to this many past times in each model's chart over time.
constexpr int CHART_TIMES = 8;

// The adapters per version of each model at CHART_TIMES times evenly
// spread from the first report in the database to now.
bool add_history(const std::string &db_path, time_t now, PageModel &model, std::string *error) {
    std::unique_ptr<HistoryDb> db = HistoryDb::open(db_path, DbAccess::Read, error);
    if (!db)
        return false;
    Statement first = db->prepare("SELECT MIN(fetched) FROM reports");
    std::optional<time_t> start;
    if (first.step() && !first.is_null(0))
        start = parse_iso_utc(first.text(0));
    if (!start)
        return true;
    std::map<std::pair<std::string, std::string>, ModelVersions *> by_key;
    for (ModelVersions &m : model.models)
        by_key[{m.product, m.psid}] = &m;
    for (int i = 0; i < CHART_TIMES; i++) {
        time_t at = *start + (now - *start) * i / (CHART_TIMES - 1);
        const std::string when = iso_utc(at);
        std::vector<VersionCount> counts;
        if (!versions_at(*db, when, &counts, error))
            return false;
        std::map<ModelVersions *, std::vector<std::pair<std::string, int>>> row;
        for (const VersionCount &c : counts)
            if (auto it = by_key.find({c.product, c.psid}); it != by_key.end())
                row[it->second].emplace_back(c.version, static_cast<int>(c.adapters));
        for (auto &[m, versions] : row)
            m->over_time.emplace_back(when, versions);
        // Only one time: all reports came at once; no chart of one bar.
        if (now == *start)
            break;
    }
    for (ModelVersions &m : model.models)
        if (m.over_time.size() < 2)
            m.over_time.clear();
    return true;
}

int fail(const std::string &what, const std::string &why) {
    fprintf(stderr, "runpak-fleet: %s: %s\n", printable(what).c_str(), printable(why).c_str());
    return 2;
}

} // namespace

int run_page(const PageOptions &options) {
    std::optional<CatalogFacts> catalog;
    if (!options.catalog.empty()) {
        FileDigest digest = sha256_file(options.catalog);
        if (!digest.ok)
            return fail(options.catalog, digest.error);
        catalog = CatalogFacts{options.catalog, digest.hex};
    }
    std::optional<PageBaseline> baseline;
    std::string error;
    if (!options.baseline.empty()) {
        std::optional<Baseline> loaded = load_baseline(options.baseline, &error);
        if (!loaded)
            return fail(options.baseline, error);
        baseline = PageBaseline{*loaded, {}};
        if (!options.inventory.empty()) {
            auto groups = load_inventory_groups(options.inventory, &error);
            if (!groups)
                return fail(options.inventory, error);
            baseline->groups = *groups;
        }
    }
    std::error_code ec;
    std::optional<FleetState> state =
        options.db.empty()
            ? load_fleet_dir(options.dir, options.policy,
                             std::filesystem::is_directory(options.dir + "/outcome", ec), &error)
            : load_fleet_db(options.db, options.policy, &error);
    if (!state)
        return fail(options.db.empty() ? options.dir : options.db, error);
    std::vector<std::string> problems = state->summary.problems;
    if (state->outcome)
        problems.insert(problems.end(), state->outcome->problems.begin(),
                        state->outcome->problems.end());
    for (const std::string &problem : problems)
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());

    const time_t now = page_now();
    PageModel model = build_page_model(*state, baseline);
    if (!options.db.empty() && !add_history(options.db, now, model, &error))
        return fail(options.db, error);
    if (!write_file_atomically(options.out, render_page(model, now, catalog), &error,
                               Dash::StandardOutput))
        return fail(options.out, error);
    return 0;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

#include <openssl/evp.h>

#include "fleet/atomic_file.h"
#include "fleet/fleet_report.h"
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

struct Bar {
    std::string label;
    int count;
    std::string colour;
};

// A horizontal bar chart whose title and description say what it shows in
// words, for readers who do not see it.
std::string bar_chart(const std::string &id, const std::string &title, const std::vector<Bar> &bars,
                      const std::string &unit, int width = 600) {
    const int label_width = width * 19 / 60, bar_width = width * 33 / 60, row = 26,
              height = row * int(bars.size()) + 4;
    int most = 1;
    for (const Bar &b : bars)
        most = std::max(most, b.count);
    std::string desc;
    for (const Bar &b : bars)
        desc += (desc.empty() ? "" : "; ") + b.label + ": " + std::to_string(b.count) + " " + unit;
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
               std::to_string(y + 15) + "\">" + std::to_string(b.count) + "</text>";
    }
    return svg + "</svg>";
}

std::string figures(const std::vector<std::pair<std::string, int>> &totals,
                    const std::string &unit) {
    std::string html = "<ul class=\"figures\">";
    for (const auto &[label, count] : totals)
        html += "<li><b>" + std::to_string(count) + "</b> <span class=\"key " +
                colour_class(label) + "\"></span>" + esc(label) + " <span class=\"note\">" + unit +
                "</span></li>";
    return html + "</ul>";
}

std::vector<Bar> bars_of(const std::vector<std::pair<std::string, int>> &totals) {
    std::vector<Bar> bars;
    for (const auto &[label, count] : totals)
        bars.push_back({label, count, colour_class(label)});
    return bars;
}

std::string model_chart(const ModelVersions &m, size_t index) {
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
        std::to_string(adapters) + (adapters == 1 ? " adapter" : " adapters") +
        "; repository: " + (m.repository.empty() ? "no catalog entry" : esc(m.repository)) + "</p>";
    return html +
           bar_chart("m" + std::to_string(index),
                     "Installed versions of " + name + ", PSID " + psid +
                         (m.repository.empty() ? "" : ", repository " + m.repository),
                     bars, "adapters", 420) +
           "</figure>";
}

// Rows up to which the table is shown open.
constexpr size_t OPEN_TABLE_ROWS = 2000;

std::string table(const PageModel &model, bool with_outcome) {
    std::string html =
        "<form id=\"filters\" hidden role=\"search\" aria-label=\"Filter the table\">"
        "<label>Server <input name=\"server\" type=\"search\" autocomplete=\"off\"></label>"
        "<label>Action <select name=\"action\"><option value=\"\">any</option>";
    std::vector<std::string> actions;
    for (const PageRow &r : model.rows)
        if (std::find(actions.begin(), actions.end(), r.action_class) == actions.end())
            actions.push_back(r.action_class);
    std::sort(actions.begin(), actions.end());
    for (const std::string &a : actions)
        html += "<option>" + esc(a) + "</option>";
    html += "</select></label><output id=\"shown\" aria-live=\"polite\"></output></form>";

    // A browser lays out a table of thousands of rows for seconds: a large
    // fleet's table stays folded until it is opened, or filtered by the
    // script; a small fleet's is open.
    const size_t rows = model.rows.size();
    html += std::string("<details id=\"table\"") + (rows <= OPEN_TABLE_ROWS ? " open" : "") +
            "><summary>The table of " + std::to_string(rows) + " rows (folded above " +
            std::to_string(OPEN_TABLE_ROWS) + " rows)</summary>";
    html += "<table id=\"fleet\"><caption>" + std::to_string(model.rows.size()) +
            " rows: failures first, then servers stopped by the canary rule, then burns still "
            "to do</caption><thead><tr>";
    for (const char *column :
         {"Server", "Address", "Model", "PSID", "Installed", "Available", "Action", "Outcome"}) {
        if (!with_outcome && std::string(column) == "Outcome")
            continue;
        html += "<th scope=\"col\">" + std::string(column) + "</th>";
    }
    html += "</tr></thead><tbody>\n";
    // Cells without end tags keep a page of thousands of rows small.
    for (const PageRow &r : model.rows) {
        html += r.rank <= 1 ? "<tr class=r" + std::to_string(r.rank) + ">" : "<tr>";
        html += "<th scope=row>" + esc(r.row.server) + "<td>" + esc(r.row.address) + "<td>" +
                esc(r.row.product) + "<td>" + esc(r.row.psid) + "<td>" + esc(r.row.installed) +
                "<td>" + esc(r.row.available) + "<td class=" + colour_class(r.action_class) + ">" +
                esc(r.action_class);
        // The colour key is the cell's own ::before: a page of 20,000 rows
        // is a megabyte smaller without an element for it.
        if (with_outcome)
            html += "<td class=" + colour_class(r.outcome) + ">" + esc(r.outcome);
        // The row's end tag keeps the line feed out of its last cell.
        html += "</tr>\n";
    }
    return html + "</tbody></table></details>";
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
std::string generated_now() {
    time_t now = time(nullptr);
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"))
        now = static_cast<time_t>(strtoll(epoch, nullptr, 10));
    struct tm tm {};
    gmtime_r(&now, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

// Per server, the addresses its plan asks to burn.
std::map<std::string, std::vector<std::string>> read_plans(const std::string &dir,
                                                           std::vector<std::string> *problems) {
    std::map<std::string, std::vector<std::string>> planned;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir + "/plan", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.size() <= 4 || name[0] == '.' || name.substr(name.size() - 4) != ".xml")
            continue;
        std::vector<FleetDevice> devices;
        std::string why;
        if (!read_fleet_report(it->path().string(), &devices, &why)) {
            problems->push_back("plan/" + name + ": " + why);
            continue;
        }
        auto &addresses = planned[name.substr(0, name.size() - 4)];
        for (const FleetDevice &d : devices)
            if (action_burns(d.action))
                addresses.push_back(d.address);
    }
    return planned;
}

} // namespace

std::string render_page(const PageModel &model, const std::string &generated,
                        const std::optional<CatalogFacts> &catalog) {
    const std::string style = PAGE_STYLE, script = PAGE_SCRIPT;
    // Nothing may load from anywhere, and only this page's own script and
    // style apply, even should a value ever slip past the escaping.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'sha256-" +
        base64_sha256(style) + "'; script-src 'sha256-" + base64_sha256(script) +
        "'\"><meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Fleet firmware, " +
        esc(generated) + "</title><style>" + style + "</style></head><body>\n";

    html += "<header><h1>Fleet adapter firmware</h1><dl class=\"facts\"><dt>Generated</dt><dd>" +
            esc(generated) + "</dd><dt>Servers</dt><dd>" + std::to_string(model.servers) + " (" +
            std::to_string(model.servers_without_adapter) + " without vendor adapter, " +
            std::to_string(model.servers_failed) +
            " whose discovery failed)</dd>"
            "<dt>Adapters</dt><dd>" +
            std::to_string(model.adapters) + "</dd><dt>Catalog</dt><dd>" +
            (catalog ? esc(catalog->name) + ", SHA-256 <code>" + esc(catalog->sha256) + "</code>"
                     : std::string("not named (runpak-fleet page --catalog FILE names it)")) +
            "</dd></dl></header>\n";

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
        html += model_chart(model.models[i], i);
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
            table(model, model.outcome_totals.has_value()) + "</section>\n";
    return html + "<script>" + script + "</script>\n</body></html>\n";
}

int run_page(const PageOptions &options) {
    std::optional<CatalogFacts> catalog;
    if (!options.catalog.empty()) {
        FileDigest digest = sha256_file(options.catalog);
        if (!digest.ok) {
            fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.catalog).c_str(),
                    digest.error.c_str());
            return 2;
        }
        catalog = CatalogFacts{options.catalog, digest.hex};
    }
    std::string error;
    std::optional<FleetSummary> summary = summarize(options.dir, ApplyPolicy{}, &error);
    if (!summary) {
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.dir).c_str(), error.c_str());
        return 2;
    }
    std::optional<FleetOutcome> outcome;
    std::vector<std::string> problems = summary->problems;
    std::map<std::string, std::vector<std::string>> planned;
    std::error_code ec;
    if (std::filesystem::is_directory(options.dir + "/outcome", ec)) {
        outcome = collect_outcomes(options.dir, &error);
        if (!outcome) {
            fprintf(stderr, "runpak-fleet: %s: %s\n", printable(options.dir).c_str(),
                    error.c_str());
            return 2;
        }
        problems.insert(problems.end(), outcome->problems.begin(), outcome->problems.end());
        planned = read_plans(options.dir, &problems);
    }
    for (const std::string &problem : problems)
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());

    PageModel model = build_page_model(*summary, outcome, planned);
    if (!write_file_atomically(options.out, render_page(model, generated_now(), catalog), &error)) {
        fprintf(stderr, "runpak-fleet: %s\n", printable(error).c_str());
        return 2;
    }
    return 0;
}

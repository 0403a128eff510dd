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
#include "fleet/config_reading.h"
#include "fleet/fleet_report.h"
#include "fleet/fleet_time.h"
#include "fleet/page_assets.h"
#include "fleet/page_charts.h"
#include "fleet/page_history.h"
#include "fleet/text_out.h"
#include "integrity/sha256_file.h"

namespace {

std::string esc(const std::string &text) {
    return html_escape(text);
}

// One list item per total, in the order given. unit goes into the markup as it is, so it has to be
// a plain literal; the callers pass "adapters" and "servers". It is not inflected either: a count
// of 1 still reads "adapters".
std::string figures(const std::vector<std::pair<std::string, int>> &totals,
                    const std::string &unit) {
    std::string html = "<ul class=\"figures\">";
    for (const auto &[label, count] : totals)
        html += "<li><b>" + count_text(count) + "</b> <span class=\"key " + colour_class(label) +
                "\"></span>" + esc(label) + " <span class=\"note\">" + unit + "</span></li>";
    return html + "</ul>";
}

// Takes the colour from colour_class(label), as figures does, so that a bar and the key beside its
// number match.
std::vector<Bar> bars_of(const std::vector<std::pair<std::string, int>> &totals) {
    std::vector<Bar> bars;
    for (const auto &[label, count] : totals)
        bars.push_back({label, count, colour_class(label)});
    return bars;
}

// One figure for one model: a caption, the adapter count with the repository's version, the
// baseline line when there is one, the bars and, when the model has points over time, a second
// chart. index is the model's place in the list and makes the ids of both charts unique on the
// page.
std::string model_chart(const ModelVersions &m, size_t index, bool with_baseline) {
    // One colour a version in both charts of the model.
    const std::vector<std::pair<std::string, std::string>> colours = version_colours(m);
    std::vector<Bar> bars;
    int adapters = 0;
    for (const auto &[version, count] : m.installed) {
        // An empty standing leaves the version bare; otherwise it follows in brackets, so 1.2 with
        // the standing "behind" becomes "1.2 (behind)".
        std::string standing = version_standing(version, m.repository), colour;
        // The colour is looked up by version text; a version missing from the list keeps an empty
        // colour.
        for (const auto &[v, c] : colours)
            if (v == version)
                colour = c;
        bars.push_back({version + (standing.empty() ? "" : " (" + standing + ")"), count, colour});
        // The sum over the installed versions is both the adapter count in the text and the total
        // that the compliant adapters are set against: installed counts of 3 and 2 with 4
        // compliant read "4 of 5 compliant".
        adapters += count;
    }
    std::string name = m.product.empty() ? "(no product name)" : m.product;
    std::string psid = m.psid.empty() ? "(no PSID)" : m.psid;
    std::string html =
        "<figure><figcaption>" + esc(name) + " &middot; PSID " + esc(psid) + "</figcaption><p>" +
        count_text(adapters) + (adapters == 1 ? " adapter" : " adapters") +
        "; repository: " + (m.repository.empty() ? "no catalog entry" : esc(m.repository)) + "</p>";
    // A model without a target in the baseline says "not pinned" instead of a share, so that it
    // does not look like a model with no compliant adapters.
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
    // The prefix t keeps this id apart from the m of the bar chart with the same index: model 0
    // has m0 and t0. A model without points over time ends with its bars.
    if (!m.over_time.empty())
        html += time_chart("t" + std::to_string(index),
                           "Versions of " + name + ", PSID " + psid + " over time", m, colours);
    return html + "</figure>";
}

// Rows up to which the table is shown open.
constexpr size_t OPEN_TABLE_ROWS = 2000;

// The choices of a filter: the column's distinct values, sorted.
std::string options_of(const PageModel &model, std::string PageRow::*column) {
    // The column is a pointer to a member, so the same code serves the action and the outcome
    // filter. The linear search costs rows times distinct values, which suits columns with few
    // different texts; a column of server names would make it slow on a large fleet.
    std::vector<std::string> values;
    for (const PageRow &r : model.rows)
        if (std::find(values.begin(), values.end(), r.*column) == values.end())
            values.push_back(r.*column);
    std::sort(values.begin(), values.end());
    // The empty value of "any" is what the script takes as no filter.
    std::string html = "<option value=\"\">any</option>";
    // An option without a value attribute has its text as its value, and the script compares that
    // value with the text of the cell. The text here therefore has to be the one that table()
    // writes into the column.
    for (const std::string &v : values)
        html += "<option>" + esc(v) + "</option>";
    return html;
}

// The table's columns, as their headers name them.
std::vector<std::string> table_columns(const PageModel &model, bool with_outcome) {
    // The order here is a contract with table(), which writes the cells of a row in the same order
    // and under the same conditions; a column added in one place must be added in the other. The
    // style sheet also counts on the fixed first columns, since it keeps cells 2, 4, 5 and 6
    // (address, PSID, installed, available) on one line, and the script finds "Action" and
    // "Outcome" by these very texts.
    std::vector<std::string> columns = {"Server",    "Address",   "Model",  "PSID",
                                        "Installed", "Available", "Action", "Effective"};
    if (with_outcome)
        columns.emplace_back("Outcome");
    if (model.with_reported)
        columns.emplace_back("Reported");
    if (model.with_activation)
        columns.emplace_back("Activation");
    if (model.with_baseline)
        columns.emplace_back("Baseline");
    if (model.with_config)
        columns.emplace_back("Configuration");
    return columns;
}

// In a narrow window each row is a block and each cell names its column
// first, from the style sheet, so that this works without the script too
// and costs no bytes a row.
std::string narrow_labels(const std::vector<std::string> &columns) {
    // The width is the one at which PAGE_STYLE turns rows into blocks, so the two must change
    // together.
    std::string css = "@media (max-width:40rem){";
    // Starts at 1 because the server's name heads the block and needs no label. nth-child counts
    // from 1, so columns[1], "Address", belongs to nth-child(2). The names are put between quotes
    // in the CSS, so they must hold no quote or backslash.
    for (size_t i = 1; i < columns.size(); i++)
        css += "#fleet tbody td:nth-child(" + std::to_string(i + 1) + ")::before{content:\"" +
               columns[i] + "\"}";
    return css + "}\n";
}

// Names (servers, PSIDs, versions) never break inside; one too long for its
// place is cut, with the whole of it in its title.
constexpr size_t NAME_SHOWN = 28;
std::string name_text(const std::string &name) {
    if (name.size() <= NAME_SHOWN)
        return esc(name);
    return "<span class=cut title=\"" + esc(name) + "\">" + esc(name) + "</span>";
}

// Writes the filter form, then the table inside a details element. The script finds the parts by
// the ids filters, shown, table and fleet and the fields by their names, so renaming one here
// means renaming it in PAGE_SCRIPT too.
std::string table(const PageModel &model, bool with_outcome, time_t now) {
    // The form starts hidden because its fields do nothing without the script, which shows the
    // form once its handlers are in place.
    std::string html =
        "<form id=\"filters\" hidden role=\"search\" aria-label=\"Filter the table\">"
        "<label>Server <input name=\"server\" type=\"search\" autocomplete=\"off\"></label>"
        "<label>Action <select name=\"action\">" +
        options_of(model, &PageRow::action_class) + "</select></label>";
    // Without outcomes the field is left out altogether; the script tests for its absence and then
    // filters by server and action alone.
    if (with_outcome)
        html += "<label>Outcome <select name=\"outcome\">" + options_of(model, &PageRow::outcome) +
                "</select></label>";
    html += "<label><input name=\"group\" type=\"checkbox\"> One row per server</label>"
            "<output id=\"shown\" aria-live=\"polite\"></output></form>";

    // A browser lays out a table of thousands of rows for seconds: a large
    // fleet's table stays folded until it is opened, or filtered by the
    // script; a small fleet's is open.
    const size_t rows = model.rows.size();
    // A table of exactly 2000 rows is open, one of 2001 is folded.
    html += std::string("<details id=\"table\"") + (rows <= OPEN_TABLE_ROWS ? " open" : "") +
            "><summary>The table of " + count_text(static_cast<long long>(rows)) +
            " rows (folded above " + count_text(OPEN_TABLE_ROWS) + " rows)</summary>";
    html += "<div class=\"wide\"><table id=\"fleet\"><caption>" +
            count_text(static_cast<long long>(rows)) +
            " rows: failures first, then servers stopped by the canary rule, then burns still "
            "to do</caption><thead><tr>";
    for (const std::string &column : table_columns(model, with_outcome))
        html += "<th scope=\"col\">" + column + "</th>";
    html += "</tr></thead><tbody>\n";
    // Maps a row's index in model.rows to the id that the headline's links point at. An id is one
    // character followed by that index, so an id ending in 12 after its first character goes on
    // model.rows[12]. std::stoul throws when no number follows the first character, so the ids
    // must keep this form.
    std::map<size_t, std::string> anchors;
    for (const auto *failed : {&model.failed_discoveries, &model.failed_rollouts})
        for (const auto &[server, id] : *failed)
            anchors[std::stoul(id.substr(1))] = id;

    size_t index = 0;
    // Cells without end tags keep a page of thousands of rows small.
    for (const PageRow &r : model.rows) {
        // The index moves on for each row, with an anchor or without, so that it stays the row's
        // position in model.rows.
        auto anchor = anchors.find(index++);
        // The attribute values are written without quotes, so they must be free of spaces and
        // quotes. Ranks 0 and 1 become the classes r0 and r1, which the style sheet tints red and
        // yellow; rows of a higher rank stay plain.
        html += std::string("<tr") + (anchor != anchors.end() ? " id=" + anchor->second : "") +
                (r.rank <= 1 ? " class=r" + std::to_string(r.rank) : "") + ">";
        // The cells follow the order of table_columns. A class on a td is more than decoration:
        // the style sheet draws a colour key in any body cell that has one, so cells without a
        // colour must stay without a class.
        html += "<th scope=row>" + name_text(r.row.server) + "<td>" + esc(r.row.address) + "<td>" +
                esc(r.row.product) + "<td>" + name_text(r.row.psid) + "<td>" +
                name_text(r.row.installed) + "<td>" + name_text(r.row.available) +
                "<td class=" + colour_class(r.action_class) + ">" + esc(r.action_class) + "<td>" +
                esc(r.row.effective);
        // The colour key is the cell's own ::before: a page of 20,000 rows
        // is a megabyte smaller without an element for it.
        if (with_outcome)
            html += "<td class=" + colour_class(r.outcome) + ">" + esc(r.outcome);
        if (model.with_reported) {
            // A time that does not parse is still shown, but without an age.
            std::optional<time_t> t = parse_iso_utc(r.reported);
            // The first 16 characters of an ISO time are YYYY-MM-DDTHH:MM, which drops the seconds
            // and the zone. A shorter or empty text is taken as it is, since substr from position
            // 0 does not throw.
            html += "<td>" + esc(r.reported.substr(0, 16)) +
                    // The age in an i element, not a span of a class: 15 bytes a row less.
                    (t ? " <i>(" + age_text(*t, now) + " ago)</i>" : "") +
                    (r.stale ? " <b>stale</b>" : "");
        }
        if (model.with_activation)
            html += "<td>" + esc(r.activation);
        if (model.with_baseline)
            html += "<td>" + esc(r.compliance);
        if (model.with_config)
            html += "<td>" + esc(r.configuration);
        // The row's end tag keeps the line feed out of its last cell.
        html += "</tr>\n";
    }
    return html + "</tbody></table></div></details>";
}

// The form in which a Content-Security-Policy names a permitted inline block: the base64 of the
// raw digest, not of its hex text.
std::string base64_sha256(const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
    // Base64 turns each started group of 3 bytes into 4 characters: the 32 bytes of a SHA-256 make
    // 11 groups and 44 characters. One more byte is needed for the NUL that EVP_EncodeBlock writes
    // at the end.
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), digest,
                            static_cast<int>(size));
    // The returned length does not count the NUL, so this cuts it off; left in, it would end up
    // inside the policy.
    out.resize(static_cast<size_t>(n));
    return out;
}

// UTC; SOURCE_DATE_EPOCH, when set, for pages that must come out the same.
time_t page_now() {
    // The value set in the environment replaces the clock for the whole page, for the ages and the
    // staleness of reports as well as the header, because run_page passes this one time on to all
    // of them. A text that does not begin with a number gives 0.
    time_t now = time(nullptr);
    if (const char *epoch = getenv("SOURCE_DATE_EPOCH"))
        now = static_cast<time_t>(strtoll(epoch, nullptr, 10));
    return now;
}

// gmtime_r fills the caller's struct instead of a shared one. With a four-digit year the text has
// 20 characters, well within the buffer.
std::string generated_text(time_t now) {
    struct tm tm {};
    gmtime_r(&now, &tm);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm);
    return text;
}

} // namespace

// "NAME, SHA-256 HEX", or that none was given and how to give one.
std::string file_fact(const std::optional<FileFacts> &file, const std::string &how) {
    // The name and the hash are escaped, how is not: it has to be a literal of this program.
    return file ? esc(file->name) + ", SHA-256 <code>" + esc(file->sha256) + "</code>"
                : "not named (" + how + ")";
}

// "; 3 failed discoveries (no usable report): a, b, c": one kind of the
// headline's failed servers, each a link to its first row.
std::string headline_part(const std::string &id,
                          const std::vector<std::pair<std::string, std::string>> &servers,
                          const std::string &one, const std::string &many,
                          const std::string &note) {
    // Gives the span the id failed-discoveries or failed-rollouts. The count is that of the full
    // list, however many links follow; the wording and the note are inserted unescaped and come
    // from literals in render_page.
    std::string html = "<span class=kind id=\"failed-" + id + "\"><b>" +
                       count_text(static_cast<long long>(servers.size())) + "</b> " +
                       (servers.size() == 1 ? one : many) + note;
    constexpr size_t LINKED = 50;
    // The first link follows a colon and the others a comma, so an empty list ends after its
    // wording, as in "0 failed rollouts". A name longer than NAME_SHOWN is cut by the style sheet,
    // and its title holds all of it.
    for (size_t i = 0; i < servers.size() && i < LINKED; i++)
        html += std::string(i ? ", " : ": ") + "<a href=\"#" + servers[i].second + "\"" +
                (servers[i].first.size() > NAME_SHOWN ? " class=cut" : "") + " title=\"" +
                esc(servers[i].first) + "\">" + esc(servers[i].first) + "</a>";
    // With 53 servers, 50 are linked and the text ends in "and 3 more".
    if (servers.size() > LINKED)
        html += " and " + count_text(static_cast<long long>(servers.size() - LINKED)) + " more";
    return html + "</span>";
}

// The share of compliant adapters per recorded day, or why there is none.
std::string compliance_section(const PageModel &model, const PageFacts &facts) {
    // The order of the tests decides which hint the reader gets: without a baseline there is
    // nothing to judge against, with or without a history, so that is said first.
    if (!facts.baseline)
        return "<p>No baseline given: <code>runpak-fleet page --baseline FILE</code> judges the "
               "adapters against one.</p>";
    // Tested before the empty list below, so that a page made from the reports directory points to
    // --db instead of speaking of an empty database.
    if (!facts.from_history)
        return "<p>No history: this page is built from the reports directory, which holds only "
               "the latest reports; <code>runpak-fleet page --db PATH</code> shows the share of "
               "compliant adapters on each recorded day.</p>";
    if (model.compliance_over_time.empty())
        return "<p>No history: the database holds no reports yet.</p>";
    // back() needs at least one day, which the return above ensures. The last entry is the one
    // quoted in the text.
    const PageModel::ComplianceDay &last = model.compliance_over_time.back();
    return "<p>Adapters compliant with the baseline, by each server's latest report at the end "
           "of each recorded day; on " +
           esc(last.day) + " " + count_text(last.compliant) + " of " + count_text(last.adapters) +
           ".</p><figure>" + compliance_chart(model.compliance_over_time) + "</figure>";
}

// Puts the page together from top to bottom as one string and writes no file itself. The time is
// passed in, so the same model, time and facts give the same text.
std::string render_page(const PageModel &model, time_t now, const PageFacts &facts) {
    const std::string generated = generated_text(now);
    // The style and the script are completed before the head is written, because the policy in the
    // head carries their hashes. What stands between the tags must match the hashed text byte for
    // byte: even a line feed added there would make the browser refuse the block. The hashes do
    // not cover style attributes or inline event handlers, so the markup has to use classes, and
    // the script adds its own listeners.
    const std::string style =
        PAGE_STYLE + narrow_labels(table_columns(model, model.outcome_totals.has_value()));
    const std::string script = PAGE_SCRIPT;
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
            file_fact(facts.catalog, "runpak-fleet page --catalog FILE names it") +
            "</dd><dt>Baseline</dt><dd>" +
            file_fact(facts.baseline, "runpak-fleet page --baseline FILE judges the adapters") +
            "</dd></dl></header>\n";

    // The first thing to see: which servers failed, each a link to its row;
    // those without a usable report apart from those whose rollout failed.
    const size_t failed = model.failed_discoveries.size() + model.failed_rollouts.size();
    // Written even when nothing failed, then as "0 failed servers" without the red class.
    html += "<p class=\"headline" + std::string(failed ? " failed" : "") +
            "\" id=\"failed-servers\"><b>" + count_text(static_cast<long long>(failed)) +
            "</b> failed " + (failed == 1 ? "server" : "servers");
    // One failure of either kind brings out both parts, so one of them may show a count of 0.
    if (failed)
        html += headline_part("discoveries", model.failed_discoveries, "failed discovery",
                              "failed discoveries", " (no usable report)") +
                headline_part("rollouts", model.failed_rollouts, "failed rollout",
                              "failed rollouts", "");
    html += "</p>\n";
    // The number of days named here comes from the facts, while the rows were marked when the
    // model was built; run_page takes both from the same option, and they must agree for the
    // sentence to be true.
    if (model.with_reported)
        html += "<p class=\"headline" + std::string(model.servers_stale ? " stale" : "") +
                "\" id=\"stale-servers\"><b>" + count_text(model.servers_stale) + "</b> " +
                (model.servers_stale == 1 ? "server" : "servers") +
                " with a stale report (older than " + std::to_string(facts.stale_after_days) +
                (facts.stale_after_days == 1 ? " day" : " days") + "), marked in the table</p>\n";

    if (model.with_config) {
        // Servers whose configuration is not known count towards the highlight too: no drift but 2
        // unknown still gives the marked box. The class "stale" is borrowed for its yellow look.
        const int off = model.servers_config_drift + model.servers_config_unknown;
        html += "<p class=\"headline" + std::string(off ? " stale" : "") +
                "\" id=\"config-drift\"><b>" + count_text(model.servers_config_drift) + "</b> " +
                (model.servers_config_drift == 1 ? "server" : "servers") +
                " with configuration drift and <b>" + count_text(model.servers_config_unknown) +
                "</b> whose configuration is not known (no usable reading), marked in the "
                "table's Configuration column</p>\n";
    }

    html += "<div class=\"totals\">";
    html += "<section aria-labelledby=\"h-actions\"><h2 id=\"h-actions\">Adapters by action</h2>" +
            figures(model.action_totals, "adapters") + "<figure>" +
            bar_chart("actions", "Adapters by action", bars_of(model.action_totals), "adapters") +
            "</figure></section>\n";
    // The outcome totals are optional, and their presence also decides on the Outcome column, its
    // filter and its narrow label, so the parts of the page agree on whether there was a rollout.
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
    // The position in the list is passed on because the ids of the charts are made from it.
    for (size_t i = 0; i < model.models.size(); i++)
        html += model_chart(model.models[i], i, model.with_baseline);
    html += "</div></section>\n";

    html += "<section aria-labelledby=\"h-compliance\"><h2 id=\"h-compliance\">Compliance over "
            "time</h2>" +
            compliance_section(model, facts) + "</section>\n";

    html += "<section aria-labelledby=\"h-failed\"><h2 id=\"h-failed\">Failed servers</h2>";
    if (model.failures.empty())
        html += "<p>No server failed.</p>";
    for (const auto &[server, lines] : model.failures) {
        html += "<h3>" + esc(server) + "</h3><pre>";
        size_t shown = lines.size();
        // Drops the empty lines at the end of a log and keeps those inside it: "a", "", "b", ""
        // shows three lines. The count is tested first, since it is unsigned and lines[shown - 1]
        // would reach far outside the list at 0.
        while (shown > 0 && lines[shown - 1].empty())
            shown--;
        for (size_t i = 0; i < shown; i++)
            html += esc(lines[i]) + "\n";
        html += lines.empty() ? "(no log lines)</pre>" : "</pre>";
    }
    html += "</section>\n";

    // The flag must be the one given to table_columns for the style above, or the narrow labels
    // would name the wrong cells.
    html += "<section aria-labelledby=\"h-table\"><h2 id=\"h-table\">All servers and "
            "adapters</h2>" +
            table(model, model.outcome_totals.has_value(), now) + "</section>\n";
    // The script stands at the end of the body because it looks up the form and the table as soon
    // as it runs; placed earlier, it would find neither and stop.
    return html + "<script>" + script + "</script>\n</body></html>\n";
}

namespace {

// Returns the exit status, so that a caller can report and leave in one statement. Both texts pass
// through printable first, since paths and messages may hold characters that would disturb a
// terminal.
int fail(const std::string &what, const std::string &why) {
    fprintf(stderr, "runpak-fleet: %s: %s\n", printable(what).c_str(), printable(why).c_str());
    return 2;
}

} // namespace

// Reads everything before it writes: digests, baseline, inventory, fleet, then history. The page
// is written last, so a failure in an earlier step returns 2 with the output not yet touched.
int run_page(const PageOptions &options) {
    PageFacts facts;
    facts.from_history = !options.db.empty();
    facts.stale_after_days = options.stale_after_days;
    // The pairs hold pointers, so assigning through named fills in facts itself even though each
    // pair is a copy. An option that was not given leaves its fact unset, and the page then says
    // "not named".
    for (auto [path, named] : {std::pair(&options.catalog, &facts.catalog),
                               std::pair(&options.baseline, &facts.baseline)}) {
        if (path->empty())
            continue;
        // The catalog is read here for its digest alone. The baseline is hashed here and read
        // again by load_baseline below.
        FileDigest digest = sha256_file(*path);
        if (!digest.ok)
            return fail(*path, digest.error);
        *named = FileFacts{*path, digest.hex};
    }
    std::optional<PageBaseline> baseline;
    std::string error;
    if (!options.baseline.empty()) {
        std::optional<Baseline> loaded = load_baseline(options.baseline, &error);
        if (!loaded)
            return fail(options.baseline, error);
        // The groups start empty and are filled from the inventory if one is given. An inventory
        // without a baseline is not read at all.
        baseline = PageBaseline{*loaded, {}, readings_dir(options.dir, options.db)};
        if (!options.inventory.empty()) {
            auto groups = load_inventory_groups(options.inventory, &error);
            if (!groups)
                return fail(options.inventory, error);
            baseline->groups = *groups;
        }
    }
    // With an error code is_directory does not throw: an outcome directory that is missing or
    // cannot be examined counts as absent, and the fleet is then loaded without outcomes.
    std::error_code ec;
    // The database takes precedence when both a database and a directory are given.
    std::optional<FleetState> state =
        options.db.empty()
            ? load_fleet_dir(options.dir, options.policy,
                             std::filesystem::is_directory(options.dir + "/outcome", ec), &error)
            : load_fleet_db(options.db, options.policy, &error);
    if (!state)
        return fail(options.db.empty() ? options.dir : options.db, error);
    // A copy, so that the problems of the outcome files can be added without changing the state
    // that the model is built from.
    std::vector<std::string> problems = state->summary.problems;
    if (state->outcome)
        problems.insert(problems.end(), state->outcome->problems.begin(),
                        state->outcome->problems.end());
    // These are warnings: they go to standard error, and the page is still made and the status
    // stays 0.
    for (const std::string &problem : problems)
        fprintf(stderr, "runpak-fleet: %s\n", printable(problem).c_str());

    // Taken once, so that ages, staleness, history and the header refer to the same moment.
    const time_t now = page_now();
    // Widened before multiplying: 7 days make 604800 seconds, but from 24856 days on the product
    // would overflow a 32-bit int.
    PageModel model = build_page_model(*state, baseline, now,
                                       static_cast<long long>(options.stale_after_days) * 86400);
    // Adds to the model in place, so it has to run after the model is built and before the page is
    // rendered. It depends on the same condition as facts.from_history, which chooses the text of
    // the compliance section.
    if (!options.db.empty() && !add_page_history(options.db, now, baseline, model, &error))
        return fail(options.db, error);
    // The page is rendered completely before the write begins. Dash::StandardOutput lets "-" stand
    // for standard output.
    if (!write_file_atomically(options.out, render_page(model, now, facts), &error,
                               Dash::StandardOutput))
        return fail(options.out, error);
    return 0;
}

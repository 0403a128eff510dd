// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/page_charts.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>

#include "fleet/text_out.h"

namespace {

// Draws the fleet page's charts as strings of inline SVG, with no drawing library: integer
// arithmetic places each shape and the strings are joined as they go. The three chart functions
// share one path: find the largest value or column width, build a description in words, let
// svg_open write the opening, then append shapes and close the element. Escaping happens in the
// helpers that write text, so callers hand over plain text. time_chart needs the palette from
// version_colours, which lets one model's charts give a version the same colour. Nothing is kept
// between calls.
std::string esc(const std::string &text) {
    return html_escape(text);
}

std::string num(int n) {
    return std::to_string(n);
}

// The opening of a chart: its size, and the title and description that
// name it for readers who do not see it.
std::string svg_open(const std::string &id, const std::string &css_class, int width, int height,
                     const std::string &title, const std::string &desc) {
    // The svg element is left open here, and each chart appends its own closing tag. The title and
    // desc ids derive from id, so id has to be unique on the page, or aria-labelledby would name
    // the chart by another one's title.
    const std::string w = num(width), h = num(height);
    return "<svg viewBox=\"0 0 " + w + " " + h + "\" width=\"" + w + "\" height=\"" + h +
           "\" role=\"img\"" + (css_class.empty() ? "" : " class=\"" + css_class + "\"") +
           " aria-labelledby=\"" + id + "-t " + id + "-d\"><title id=\"" + id + "-t\">" +
           esc(title) + "</title><desc id=\"" + id + "-d\">" + esc(desc) + "</desc>";
}

std::string text_at(int x, int y, const std::string &text, const char *anchor = nullptr) {
    // y is the text's baseline, not its top, which is why callers add 14 or 15 to a row's y.
    // Without an anchor the text starts at x; "middle" and "end" centre it on x or end it there.
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\"" +
           (anchor ? std::string(" text-anchor=\"") + anchor + "\"" : "") + ">" + esc(text) +
           "</text>";
}

std::string line(int x1, int y1, int x2, int y2) {
    return "<line x1=\"" + num(x1) + "\" y1=\"" + num(y1) + "\" x2=\"" + num(x2) + "\" y2=\"" +
           num(y2) + "\" stroke=\"#555\"/>";
}

// Shades of each hue of the versions' colours (page_assets.cpp's
// .c-behind-0 to .c-behind-2 and the like).
constexpr size_t SHADES = 3;

} // namespace

std::string count_text(long long n) {
    std::string digits = std::to_string(n < 0 ? -n : n), out;
    // A comma goes in where the digits still to come are a multiple of three, except before the
    // first. For 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving "1,234,567". The
    // sign is kept out of the count and put back at the end.
    for (size_t i = 0; i < digits.size(); i++) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return (n < 0 ? "-" : "") + out;
}

std::string colour_class(const std::string &label) {
    std::string out = "c-";
    for (char c : label)
        out += c == ' ' ? '-' : c;
    // The list is matched exactly, case included, after spaces become dashes. A new action or
    // outcome shows as "c-other" until its class is added here.
    static const char *const known[] = {
        "c-upgrade",       "c-rewrite",          "c-downgrade",
        "c-nothing-to-do", "c-no-catalog-entry", "c-invalid-action",
        "c-burnt",         "c-failed",           "c-untouched",
        "c-stopped",       "c-unreadable",       "c-no-adapter",
        "c-no-device",     "c-discovery-failed", "c-unreadable-report"};
    return std::find(std::begin(known), std::end(known), out) != std::end(known) ? out : "c-other";
}

std::string bar_chart(const std::string &id, const std::string &title, const std::vector<Bar> &bars,
                      const std::string &unit, int width) {
    // The labels' column is as wide as the longest label (13 px text is at
    // most about 8 px a character), so that no label runs into its bar.
    size_t longest = 0;
    for (const Bar &b : bars)
        longest = std::max(longest, b.label.size());
    // At the default width of 600 the column is at least 190 px; a label of 30 characters widens
    // it to 248. size() counts bytes, so text outside ASCII only gets more room than it needs.
    const int label_width = std::max(width * 19 / 60, int(longest) * 8 + 8);
    // Room after the bar for its count.
    const int bar_width = std::max(60, width - label_width - 70), row = 26,
              height = row * int(bars.size()) + 4;
    // Long labels on a narrow chart push the bars to their minimum of 60 px, and the chart then
    // grows instead of clipping: width 300 with a 248 px column becomes 378.
    width = std::max(width, label_width + bar_width + 70);
    // Starting at 1 keeps the division below defined when there are no bars or all counts are
    // zero.
    int most = 1;
    for (const Bar &b : bars)
        most = std::max(most, b.count);
    std::string desc;
    for (const Bar &b : bars)
        desc += (desc.empty() ? "" : "; ") + b.label + ": " + count_text(b.count) + " " + unit;
    std::string svg = svg_open(id, "", width, height, title, desc);
    for (size_t i = 0; i < bars.size(); i++) {
        const Bar &b = bars[i];
        int y = int(i) * row + 2;
        // A small count still gets a visible bar of 2 px, while zero gets none: with 340 px for
        // 1000, a count of 3 would otherwise come to 1 px. The zero bar also loses its stroke, so
        // no outline is left behind.
        int w = b.count ? std::max(2, b.count * bar_width / most) : 0;
        svg += text_at(0, y + 15, b.label);
        svg += "<rect x=\"" + num(label_width) + "\" y=\"" + num(y + 2) + "\" width=\"" + num(w) +
               "\" height=\"18\" class=\"" + b.colour + "\" stroke=\"#333\" stroke-width=\"" +
               (w ? "0.5" : "0") + "\"/>";
        svg += text_at(label_width + w + 6, y + 15, count_text(b.count));
    }
    return svg + "</svg>";
}

std::vector<std::pair<std::string, std::string>> version_colours(const ModelVersions &m) {
    std::vector<std::string> versions;
    for (const auto &[version, count] : m.installed)
        versions.push_back(version);
    // Versions seen only in the past need a colour too, since time_chart draws them from this same
    // palette.
    for (const auto &[when, counts] : m.over_time)
        for (const auto &[version, count] : counts)
            if (std::find(versions.begin(), versions.end(), version) == versions.end())
                versions.push_back(version);
    std::stable_sort(versions.begin(), versions.end(), version_older);
    // A version's hue says how it stands against the repository's (as the
    // table's words do), its shade which of those versions it is.
    std::map<std::string, size_t> shades;
    std::vector<std::pair<std::string, std::string>> colours;
    for (const std::string &version : versions) {
        std::string standing = version_standing(version, m.repository);
        if (standing.empty())
            standing = "other";
        // Each standing counts its own shades and starts over after SHADES: four versions behind
        // get c-behind-0, -1, -2 and then -0 again. As the versions are sorted, neighbours in age
        // get different shades.
        colours.emplace_back(version,
                             "c-" + standing + "-" + std::to_string(shades[standing]++ % SHADES));
    }
    return colours;
}

std::string time_chart(const std::string &id, const std::string &title, const ModelVersions &m,
                       const std::vector<std::pair<std::string, std::string>> &colours) {
    const auto &times = m.over_time;
    const int label_width = 90, bar_width = 270, row = 22, axis = 36,
              bars_height = row * int(times.size()) + 4, height = bars_height + axis,
              width = label_width + bar_width + 60;
    // The scale is set by the largest total of one time, not by the largest single version,
    // because the versions of a time are stacked in one bar.
    int most = 1;
    for (const auto &[when, counts] : times) {
        int n = 0;
        for (const auto &[version, count] : counts)
            n += count;
        most = std::max(most, n);
    }
    std::string desc;
    for (const auto &[when, counts] : times) {
        desc += (desc.empty() ? "" : "; ") + when.substr(0, 10) + ":";
        for (size_t i = 0; i < counts.size(); i++)
            desc +=
                std::string(i ? ", " : " ") + counts[i].first + " " + count_text(counts[i].second);
    }
    auto colour_of = [&](const std::string &version) {
        for (const auto &[v, colour] : colours)
            if (v == version)
                return colour;
        return std::string("c-other");
    };
    std::string svg = svg_open(id, "over-time", width, height, title, desc);
    for (size_t i = 0; i < times.size(); i++) {
        int y = int(i) * row + 2, x = label_width, total = 0;
        svg += text_at(0, y + 14, times[i].first.substr(0, 10));
        for (const auto &[version, count] : times[i].second) {
            // Rounding down keeps a stack within bar_width: counts 3 and 4 with most = 7 give 115
            // + 154 = 269 of 270 px. The total is summed from the counts, not from the widths.
            int part = count * bar_width / most;
            svg += "<rect x=\"" + num(x) + "\" y=\"" + num(y + 2) + "\" width=\"" + num(part) +
                   "\" height=\"16\" class=\"" + colour_of(version) + "\"><title>" +
                   esc(times[i].first.substr(0, 10)) + ", " + esc(version) + ": " +
                   count_text(count) + "</title></rect>";
            x += part;
            total += count;
        }
        svg += text_at(x + 6, y + 14, count_text(total));
    }
    // The count axis: 0, half and the most, and what it counts.
    svg += line(label_width, bars_height, label_width + bar_width, bars_height);
    // Half is a whole number, and its tick stands where that number belongs, not at the middle:
    // with most = 5 the ticks are 0, 2 and 5, and 2 lies 108 px along the 270.
    for (int tick : {0, most / 2, most}) {
        int x = label_width + tick * bar_width / most;
        svg += line(x, bars_height, x, bars_height + 4) +
               text_at(x, bars_height + 17, count_text(tick), "middle");
    }
    svg += text_at(label_width + bar_width / 2, bars_height + 32, "adapters", "middle");
    svg += "</svg><ul class=\"legend\" aria-label=\"Versions\">";
    // The palette also holds installed versions that appear at none of these times. They are left
    // out of the legend, which otherwise keeps the palette's order, oldest first.
    std::set<std::string> shown;
    for (const auto &[when, counts] : times)
        for (const auto &[version, count] : counts)
            shown.insert(version);
    for (const auto &[version, colour] : colours)
        if (shown.count(version))
            svg += "<li><span class=\"key " + colour + "\"></span>" + esc(version) + "</li>";
    return svg + "</ul>";
}

std::string compliance_chart(const std::vector<PageModel::ComplianceDay> &days) {
    // Columns share 540 px but stay between 6 and 120 px: 60 days get 9 px each, 2 days get 120
    // rather than 270. With more than 90 days the chart becomes wider than that.
    const int left = 44, top = 8, plot_height = 150, n = static_cast<int>(days.size()),
              column = std::max(6, std::min(120, 540 / std::max(n, 1))), plot_width = column * n,
              width = left + plot_width + 50, height = top + plot_height + 40;
    auto percent = [](const PageModel::ComplianceDay &d) {
        return d.adapters ? 100.0 * d.compliant / d.adapters : 0.0;
    };
    auto percent_text = [&](const PageModel::ComplianceDay &d) {
        // Rounding once to whole tenths and then splitting them avoids a carry between the parts:
        // 2 of 3 is 667 tenths, so "66.7%".
        long tenths = std::lround(percent(d) * 10);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + "%";
    };
    std::string desc;
    for (const auto &d : days)
        desc += (desc.empty() ? "" : "; ") + d.day + ": " + count_text(d.compliant) + " of " +
                count_text(d.adapters) + " (" + percent_text(d) + ")";
    std::string svg = svg_open("compliance", "compliance", width, height,
                               "Compliant adapters per recorded day", desc);
    const int base = top + plot_height;
    for (int p : {0, 50, 100}) {
        // SVG's y grows downwards, so higher shares get smaller values: 0% is at 158, 50% at 83
        // and 100% at 8.
        int y = base - p * plot_height / 100;
        svg += line(left - 4, y, left + plot_width, y) +
               text_at(left - 8, y + 4, std::to_string(p) + "%", "end");
    }
    for (int i = 0; i < n; i++) {
        const auto &d = days[static_cast<size_t>(i)];
        int h = static_cast<int>(std::lround(percent(d) * plot_height / 100));
        // The column starts 1 px in and is 2 px narrower than its slot, which leaves a gap between
        // neighbours. Its top is base - h, so that it stands on the 0% line.
        svg += "<rect x=\"" + num(left + i * column + 1) + "\" y=\"" + num(base - h) +
               "\" width=\"" + num(column - 2) + "\" height=\"" + num(h) +
               "\" class=\"c-compliant\"><title>" + esc(d.day) + ": " + count_text(d.compliant) +
               " of " + count_text(d.adapters) + " compliant (" + percent_text(d) +
               ")</title></rect>";
        // A wide column says its share on top, too.
        if (column >= 48)
            svg += text_at(left + i * column + column / 2, base - h - 4, percent_text(d), "middle");
    }
    // The first and the last day under their columns, and one between.
    std::set<int> labelled = {0, n - 1};
    // The set drops repeats, so a single day is labelled once. 60 days get labels at 0, 30 and 59.
    if (n > 2)
        labelled.insert(n / 2);
    // The first day's label starts at its column, the last ends at its own.
    for (int i : labelled)
        svg += i == 0 ? text_at(left, base + 18, days[0].day)
               : i == n - 1
                   ? text_at(left + plot_width, base + 18, days[static_cast<size_t>(i)].day, "end")
                   : text_at(left + i * column + column / 2, base + 18,
                             days[static_cast<size_t>(i)].day, "middle");
    svg += text_at(left + plot_width / 2, base + 36, "recorded day", "middle");
    return svg + "</svg>";
}

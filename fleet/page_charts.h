// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet page's charts: inline SVG whose title and description say in
// words what they show, and the texts they share with the page.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fleet/page_model.h"

// "12,345": counts as people read them.
std::string count_text(long long n);

// "nothing to do" -> "c-nothing-to-do": the colour class of an action or
// outcome; "c-other" for a text without a colour of its own.
std::string colour_class(const std::string &label);

struct Bar {
    std::string label;
    int count;
    std::string colour; // a colour class
};

// A horizontal bar chart, each bar labelled and counted.
std::string bar_chart(const std::string &id, const std::string &title, const std::vector<Bar> &bars,
                      const std::string &unit, int width = 600);

// The colour class of each version of a model, oldest first
// ("c-behind-0", "c-current-0", "c-ahead-1", "c-other-0": a hue by how it
// stands against the repository's version, a shade each), one palette for
// the model's chart of installed versions and its chart over time.
std::vector<std::pair<std::string, std::string>> version_colours(const ModelVersions &m);

// One stacked bar per past time, split by version: dates down the side, a
// count axis below, the total after each bar, and a legend of the versions.
std::string time_chart(const std::string &id, const std::string &title, const ModelVersions &m,
                       const std::vector<std::pair<std::string, std::string>> &colours);

// A column per recorded day: the share of compliant adapters, with its
// percent axis and dates.
std::string compliance_chart(const std::vector<PageModel::ComplianceDay> &days);

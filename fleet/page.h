// SPDX-License-Identifier: GPL-2.0-or-later
// runpak-fleet page: the fleet on one self-contained HTML page.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include "fleet/page_model.h"
#include "fleet/reports_dir.h"

struct PageOptions {
    std::string dir;     // the reports directory
    std::string db;      // the history database to build the page from; "" for dir
    std::string out;     // the page to write; "-" for standard output
    std::string catalog; // the catalog the reports were checked against; "" when not given
    std::string baseline, inventory; // compliance against the baseline; "" when not given
    ApplyPolicy policy;              // for the effective action of each row (--apply, --apply-host)
    int stale_after_days = 7;        // a report older than this is stale (--stale-after)
};

struct FileFacts {
    std::string name;   // as given
    std::string sha256; // hex
};

// What the page says of where it comes from.
struct PageFacts {
    std::optional<FileFacts> catalog, baseline; // as given to --catalog and --baseline
    bool from_history = false;                  // built from the history database
    int stale_after_days = 7;
};

// The whole page. now: when it is made, as the header shows it.
std::string render_page(const PageModel &model, time_t now, const PageFacts &facts);

// Loads the fleet from the database (or else the reports directory and,
// when outcome/ exists, the rollout's outcome) and writes the page. 0 when
// written; 2 when the fleet, the catalog or the baseline cannot be read or
// the page cannot be written. Unreadable reports are shown on the page.
int run_page(const PageOptions &options);

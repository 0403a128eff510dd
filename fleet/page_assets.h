// SPDX-License-Identifier: GPL-2.0-or-later
// The fleet page's style sheet and script, written into the page itself.
#pragma once

extern const char *const PAGE_STYLE;
// Filter by server and action, sort by column (also from
// "#server=...&action=...&sort=COLUMN", "-COLUMN" descending, or the same
// query); the page is whole without it.
extern const char *const PAGE_SCRIPT;

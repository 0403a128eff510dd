// SPDX-License-Identifier: GPL-2.0-or-later
// The -c run mode: installed and available versions per adapter.
#pragma once

// Prints one block per usable adapter. Always returns 0.
int show_current();

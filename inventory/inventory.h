// SPDX-License-Identifier: GPL-2.0-or-later
// The inventory builder: enumerates, queries and fills the adapter table.
#pragma once

// Builds g_ninfo. Returns 0 when at least one vendor port yielded version and
// PSID, 1 when no vendor port was found, 2 when none of them could be queried.
int build_NIC_list();

// SPDX-License-Identifier: GPL-2.0-or-later
// Entries in the system journal: runpak's burns and runpak-config's
// changes, each with a MESSAGE_ID of its own and RUNPAK_ fields.
#pragma once

#include <string>
#include <vector>

// syslog's priorities (<syslog.h>, whose LOG_INFO macro the event log's
// tag of that name would clash with).
inline constexpr int JOURNAL_ERR = 3;
inline constexpr int JOURNAL_INFO = 6;

// One field of an entry: NAME=value.
struct JournalField {
    const char *name;
    std::string value;
};

// Where an entry is written from, as libsystemd's sd_journal_send() macro
// records it (CODE_FILE, CODE_LINE, CODE_FUNC): {__FILE__, __LINE__, __func__}.
struct JournalSource {
    const char *file;
    int line;
    const char *func;
};

// Sends MESSAGE=text, MESSAGE_ID, PRIORITY (syslog's number), the source
// and the fields. The journal stamps the entry itself, in UTC. libsystemd
// is opened at the first entry of a run, not at every start: only a burn
// or a configuration change writes one, and the library with the chain of
// libraries it needs costs each start of runpak more than the rest of
// runpak's own. Without the library or a journal the entry is lost, which
// is no fault of what it records: nothing is said.
void send_journal_entry(const JournalSource &source, const std::string &text,
                        const char *message_id, int priority,
                        const std::vector<JournalField> &fields);

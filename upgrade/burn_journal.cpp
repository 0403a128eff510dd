// SPDX-License-Identifier: GPL-2.0-or-later
#include <cmath>
#include <string>

#include "common/journal.h"
#include "upgrade/burn_record.h"

// Sends one finished burn to the journal; record.success alone picks message ID, priority and
// result word, so the three cannot disagree.
void send_burn_journal_entry(const BurnRecord &record, const std::string &text) {
    send_journal_entry(
        {__FILE__, __LINE__, __func__}, text,
        record.success ? BURN_SUCCEEDED_MESSAGE_ID : BURN_FAILED_MESSAGE_ID,
        record.success ? JOURNAL_INFO : JOURNAL_ERR,
        {{"RUNPAK_DEVICE", record.device},
         {"RUNPAK_PSID", record.psid},
         {"RUNPAK_FROM", record.from},
         {"RUNPAK_TO", record.to},
         {"RUNPAK_IMAGE", record.image},
         {"RUNPAK_IMAGE_SHA256", record.sha256},
         {"RUNPAK_RESULT", burn_result_word(record.success)},
         {"RUNPAK_DURATION_MS", std::to_string(std::llround(record.seconds * 1000))}});
}

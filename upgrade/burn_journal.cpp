// SPDX-License-Identifier: GPL-2.0-or-later
#include <systemd/sd-journal.h>

#include "upgrade/burn_record.h"

void send_burn_journal_entry(const BurnRecord &record, const std::string &text) {
    // The journal stamps the entry itself, in UTC. Without a journal the
    // entry is lost, which is no fault of the burn: the result is not used.
    static_cast<void>(sd_journal_send(
        "MESSAGE=%s", text.c_str(), "MESSAGE_ID=%s",
        record.success ? BURN_SUCCEEDED_MESSAGE_ID : BURN_FAILED_MESSAGE_ID, "PRIORITY=%d",
        record.success ? LOG_INFO : LOG_ERR, "RUNPAK_DEVICE=%s", record.device.c_str(),
        "RUNPAK_PSID=%s", record.psid.c_str(), "RUNPAK_FROM=%s", record.from.c_str(),
        "RUNPAK_TO=%s", record.to.c_str(), "RUNPAK_IMAGE=%s", record.image.c_str(),
        "RUNPAK_IMAGE_SHA256=%s", record.sha256.c_str(), "RUNPAK_RESULT=%s",
        burn_result_word(record.success), nullptr));
}

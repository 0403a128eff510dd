// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_record.h"

#include "cli/console.h"
#include "cli/event_log.h"
#include "integrity/sha256_file.h"
#include "upgrade/version.h"

const char *burn_result_word(bool success) {
    return success ? "success" : "failed";
}

BurnRecord burn_record_of(unsigned uNicIdx, int entry, const std::string &image_path,
                          bool success) {
    const nic_info &nic = g_ninfo[uNicIdx];
    BurnRecord record;
    record.device = printable(text_or_empty(nic.pbus_info));
    const bool from_report = read_discovery && uNicIdx < firmware_id.size();
    record.psid = printable(from_report ? firmware_id[uNicIdx] : text_or_empty(nic.psid));
    record.from = version_text(nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel);
    const size_t i = entry >= 0 ? static_cast<size_t>(entry) : 0;
    // The version of the entry burnt, which the image query confirmed the
    // image holds; a report may name none, or name it with blanks around.
    record.to = version_text(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]);
    record.image = printable(text_or_empty(nic.pxmlFwImage[i]));
    // Read after the burn, from the file the tool was given.
    const FileDigest digest = sha256_file(image_path);
    record.sha256 = digest.ok ? digest.hex : "-";
    record.success = success;
    return record;
}

std::string burn_record_text(const BurnRecord &record) {
    return "Burn record: device " + record.device + ", PSID " + record.psid + ", from " +
           record.from + " to " + record.to + ", image " + record.image + ", SHA-256 " +
           record.sha256 + ", result " + burn_result_word(record.success);
}

void record_burn(const BurnRecord &record) {
    const std::string text = burn_record_text(record);
    log_event(LOG_INFO, text);
    send_burn_journal_entry(record, text);
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "upgrade/burn_record.h"

#include <regex>

#include "cli/console.h"
#include "cli/event_log.h"
#include "integrity/sha256_file.h"
#include "upgrade/version.h"

// Turns a finished burn into a record, writes it as text and reads such text back.
// burn_record_of() gathers the values from g_ninfo and the image file, record_burn() puts them out
// as two log lines and a journal entry, and the two readers take those lines apart again. Each
// reader's pattern repeats its writer's wording, so the two must change together.
const char *burn_result_word(bool success) {
    return success ? "success" : "failed";
}

BurnRecord burn_record_of(unsigned uNicIdx, int entry, const std::string &image_path, bool success,
                          double seconds) {
    const nic_info &nic = g_ninfo[uNicIdx];
    BurnRecord record;
    record.device = printable(text_or_empty(nic.pbus_info));
    // A record past the end of firmware_id falls back to the PSID in the table.
    const bool from_report = read_discovery && uNicIdx < firmware_id.size();
    record.psid = printable(from_report ? firmware_id[uNicIdx] : text_or_empty(nic.psid));
    record.from = version_text(nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel);
    // A negative entry counts as the first one; cast as it is, it would become a huge index.
    const size_t i = entry >= 0 ? static_cast<size_t>(entry) : 0;
    // The version of the entry burnt, which the image query confirmed the
    // image holds; a report may name none, or name it with blanks around.
    record.to = version_text(nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]);
    record.image = printable(text_or_empty(nic.pxmlFwImage[i]));
    // Read after the burn, from the file the tool was given.
    const FileDigest digest = sha256_file(image_path);
    record.sha256 = digest.ok ? digest.hex : "-";
    record.success = success;
    record.seconds = seconds;
    return record;
}

std::string burn_record_text(const BurnRecord &record) {
    return "Burn record: device " + record.device + ", PSID " + record.psid + ", from " +
           record.from + " to " + record.to + ", image " + record.image + ", SHA-256 " +
           record.sha256 + ", result " + burn_result_word(record.success);
}

std::string burn_duration_text(const BurnRecord &record) {
    // One decimal is kept, so 183.46 is read back as 183.5 and 0.04 as 0.0.
    return "Burn duration: device " + record.device + format(", %.1f s", record.seconds);
}

// The PSID match is the shortest that lets the rest fit: "MT_1, from 1 to 2" is kept whole because
// ", image" does not follow its "2".
std::optional<BurnRecord> read_burn_record(const std::string &line) {
    // The record's text as burn_record_text() writes it; the PSID and the
    // image are printable() texts that may hold ", ".
    static const std::regex pattern(
        "Burn record: device (\\S+), PSID (.*?), from (\\S*) to (\\S*), image (.*), "
        "SHA-256 ([0-9a-fA-F]{64}|-), result (success|failed)\\s*$");
    std::smatch m;
    // The plain search spares other lines the slower pattern.
    if (line.find("Burn record: ") == std::string::npos || !std::regex_search(line, m, pattern))
        return std::nullopt;
    BurnRecord record;
    record.device = m[1];
    record.psid = m[2];
    record.from = m[3];
    record.to = m[4];
    record.image = m[5];
    record.sha256 = m[6];
    // The pattern admits just the two result words, so anything but "success" here is "failed".
    record.success = m[7] == burn_result_word(true);
    return record;
}

std::optional<std::pair<std::string, double>> read_burn_duration(const std::string &line) {
    static const std::regex pattern("Burn duration: device (\\S+), ([0-9]+(\\.[0-9]+)?) s\\s*$");
    std::smatch m;
    if (line.find("Burn duration: ") == std::string::npos || !std::regex_search(line, m, pattern))
        return std::nullopt;
    return std::make_pair(m[1].str(), std::stod(m[2]));
}

void record_burn(const BurnRecord &record) {
    // Built once, so the log and the journal carry the same text.
    const std::string text = burn_record_text(record);
    log_event(LOG_INFO, text);
    log_event(LOG_INFO, burn_duration_text(record));
    send_burn_journal_entry(record, text);
}

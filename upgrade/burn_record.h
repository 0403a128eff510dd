// SPDX-License-Identifier: GPL-2.0-or-later
// The record of every burn: one "Burn record: ..." line in the event log and
// the same as one structured entry in the systemd journal, so that "what was
// burnt where, when" has one answer on every server.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "inventory/nic_table.h"

// The journal's MESSAGE_ID of a burn that succeeded and of one that failed
// (journalctl MESSAGE_ID=...).
inline constexpr const char *BURN_SUCCEEDED_MESSAGE_ID = "ff4573c06240408e8710590e5124de69";
inline constexpr const char *BURN_FAILED_MESSAGE_ID = "e809c8a1066d4d81a32e93fae38e56c6";

// What one burn was and how it ended; every text already printable().
struct BurnRecord {
    std::string device; // PCI address as runpak prints it, e.g. "04:00.0"
    std::string psid;
    std::string from;   // installed version before the burn
    std::string to;     // version of the image burnt
    std::string image;  // image file name in nic_fw/, as the catalog names it
    std::string sha256; // the image's SHA-256 (64 hex digits), "-" when unreadable
    bool success = false;
    double seconds = 0; // how long the flash tool ran
};

// The record of the burn of catalog entry `entry` on record uNicIdx of the
// table, whose image is at image_path: the entry's version as the target
// (the one the image query confirmed); in the report-driven update the
// report's PSID. seconds: how long the flash tool ran.
BurnRecord burn_record_of(unsigned uNicIdx, int entry, const std::string &image_path, bool success,
                          double seconds);

// "success" or "failed", as the record and the journal's RUNPAK_RESULT say.
const char *burn_result_word(bool success);

// "Burn record: device D, PSID P, from F to T, image I, SHA-256 S, result R".
std::string burn_record_text(const BurnRecord &record);

// "Burn duration: device D, N.N s": the line logged after the record. The
// record's own text stays as it was, since readers of the log match it to
// its end.
std::string burn_duration_text(const BurnRecord &record);

// The burn a "Burn record: ..." text in line tells (an event log line, its
// tag and time before it), the seconds left 0; nullopt for any other line.
std::optional<BurnRecord> read_burn_record(const std::string &line);

// The device and seconds of a "Burn duration: ..." text in line; nullopt for
// any other line.
std::optional<std::pair<std::string, double>> read_burn_duration(const std::string &line);

// Logs the record and its duration as "[INFO]     " events and sends the
// record to the journal with the fields RUNPAK_DEVICE, RUNPAK_PSID,
// RUNPAK_FROM, RUNPAK_TO, RUNPAK_IMAGE, RUNPAK_IMAGE_SHA256, RUNPAK_RESULT
// and RUNPAK_DURATION_MS. Without a journal (a container, a
// test) the entry is dropped and nothing is said.
void record_burn(const BurnRecord &record);

// The journal half of record_burn(): one entry with MESSAGE=text. Apart from
// the rest, as <syslog.h> takes the event log's tag names for its own.
void send_burn_journal_entry(const BurnRecord &record, const std::string &text);

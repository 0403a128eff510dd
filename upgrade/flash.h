// SPDX-License-Identifier: GPL-2.0-or-later
// Flashing one adapter through the flash tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/subprocess.h"
#include "upgrade/burn_capture.h"

// How long a burn is said to take, in seconds (the report's "duration").
inline constexpr int BURN_DURATION_SECONDS = 210;

// One burn, checked and ready to start.
struct BurnJob {
    unsigned record = 0;             // the adapter record
    int entry = 0;                   // its catalog entry burnt
    std::string program;             // the flash tool, by the name judged for root
    std::string address;             // its PCI address, as the tool is given it
    std::string image_path;          // "./nic_fw/" + image file name, as judged
    std::vector<std::string> argv;   // the tool's arguments, "mstflint" first
    std::optional<std::string> card; // the card (nic_info::pcard); nullopt: unknown
};

// How one burn went.
struct BurnEnd {
    ChildResult result;  // how the tool ended; interrupt: a signal noted meanwhile
    BurnCapture capture; // what it printed, bounded
    double seconds = 0;  // how long it ran
};

// The flash step up to the burn for record uNicIdx: the entry choice, the
// duration notice and the "Selecting" line, and every check (image name,
// strict modes, digest list, the image's own version and PSID as the flash
// tool reads them). Returns the burn to start, or nullopt when there is
// nothing to burn; a refusal has then been recorded (failure bit, log) and
// *result holds what do_update_firmware() returns for it.
std::optional<BurnJob> prepare_burn(unsigned uNicIdx, int *result);

// Records how a burn went: the burn record (upgrade/burn_record.h), the
// outcome bits, the console and log lines, and
// for a failure the search of its bounded capture for the tool's PSID
// refusal. Returns what do_update_firmware() returns. The one place a burn's
// outcome is written; called in address order.
int record_burn_outcome(const BurnJob &job, const BurnEnd &end);

// True for a tool that ran and ended with status 0.
bool burn_succeeded(const ChildResult &r);

// Logs that signal sig arrived while burns ran (the last of them at
// address) and remembers it for burn_interrupt().
void note_burn_interrupt(int sig, const std::string &address);

// Burns the image chosen for record uNicIdx when it is selected and records
// the outcome bits. Returns 0 when nothing was burnt or the burn succeeded,
// otherwise the status of the refusal search (0 when the refusal was found);
// 1 when the chosen entry names no image file or the image fails its check
// against nic_fw/SHA256SUMS (both counted as a failed flash, nothing burnt).
int do_update_firmware(unsigned uNicIdx);

// The signal (SIGINT, SIGTERM or SIGHUP) that arrived while a burn of this
// run was under way, or 0. The burn was let finish and its outcome recorded
// as usual; the caller ends the run after that adapter.
int burn_interrupt();

// Forgets that signal, for a new run.
void reset_burn_interrupt();

// The twelve characters of a colon-form MAC without its separators; a shorter
// text gives the characters it has at those places.
std::string format_mac(const std::string &pStrTok);

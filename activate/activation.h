// SPDX-License-Identifier: GPL-2.0-or-later
// Activating the stored firmware of one card: a live patch first, a reset
// only when allowed and when it cuts no guarded connection, then checked.
// Configuration that waits for a reset (mstconfig's current and next-boot
// values differ) is loaded by the same reset, and checked as well.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "activate/card_health.h"
#include "adapter_config/mstconfig.h"

enum class Outcome { active, activated_live, activated_reset, pending_reboot, unknown, failed };

// "active", "activated-live", "activated-reset", "pending-reboot", "unknown", "failed".
const char *outcome_name(Outcome outcome);

// One card's result, by its first function.
struct AdapterResult {
    std::string address; // domain-qualified, "0000:04:00.0"
    std::string psid, running, stored;
    Outcome outcome = Outcome::unknown;
    std::string reason; // "" when there is nothing to add
    double seconds = 0; // how long its activation took, checks and waits included
    // Judged once an activation ran and was checked (activated-live,
    // activated-reset, or failed by the check); nullopt for every other card.
    std::optional<CardHealth> health;
    // The keys whose configuration waited for a reset when the card was
    // looked at (from current to next boot, as mstconfig shows them).
    std::vector<KeyChange> config_pending;
    // After a reset that was to load them: whether every key's current
    // value is its next-boot one; nullopt when none waited or none was reset.
    std::optional<bool> config_verified;
};

// Whether the card was activated and is unhealthy afterwards.
bool unhealthy(const AdapterResult &r);

struct ActivationOptions {
    bool allow_reset = false;     // --allow-reset (also set by --allow-reset-all)
    bool allow_reset_all = false; // --allow-reset-all: guarded connections too
    bool dry_run = false;
    int wait_seconds = 120; // how long links may take to come back
    bool console = true;    // progress lines on standard output (not with --json)
};

// The tools found: devlink always; mstfwreset "" when unusable, with why;
// mstconfig "" when unusable: configuration is not checked then.
struct ActivationTools {
    std::string devlink;
    std::string mstfwreset;
    std::string mstfwreset_missing;
    std::string mstconfig;
};

// The card's "Activation record: ..." line in the event log, tagged by its outcome.
void log_activation_record(const AdapterResult &r);

// Looks at the card of the function (its first function) and activates its
// stored firmware, and the configuration that waits for a reset, as the
// options allow; logs each step and the result.
AdapterResult activate_card(const std::string &qualified, const ActivationOptions &options,
                            const ActivationTools &tools);

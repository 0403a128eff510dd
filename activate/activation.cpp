// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/activation.h"

#include <chrono>
#include <thread>
#include <vector>

#include "activate/card_net.h"
#include "activate/connection_guard.h"
#include "activate/devlink.h"
#include "activate/interrupts.h"
#include "cli/console.h"
#include "cli/event_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// Decides what to do with one card, does it and checks the outcome. activate_card runs decide and
// logs the result once. decide asks devlink for the running and stored firmware; when they differ
// it tries a live patch, and goes on to reset_card only when that is refused, a reset is allowed
// and no guarded connection stands in the way. Either success ends in check_after, which can still
// turn it into a failure. One AdapterResult is filled along the way, and the list of links that
// were up is taken before the first change.
void progress(const ActivationOptions &options, const std::string &text) {
    if (options.console) {
        fputs(text.c_str(), stdout);
        fflush(stdout);
    }
}

std::vector<std::string> interfaces_up(const std::vector<std::string> &interfaces) {
    std::vector<std::string> up;
    // Only the exact state "up" counts; an interface in another state, "unknown" included, is not
    // waited for afterwards.
    for (const std::string &name : interfaces)
        if (operstate(name) == "up")
            up.push_back(name);
    return up;
}

// After an activation: the links that were up are up again within the
// wait, devlink reports the stored firmware running, and the health
// reporters report no new errors (before: as they were before the
// activation). Fills the result.
void check_after(AdapterResult &r, Outcome done, const std::vector<std::string> &were_up,
                 const DevlinkHealth &before, const ActivationOptions &options,
                 const ActivationTools &tools) {
    const auto deadline = Clock::now() + std::chrono::seconds(options.wait_seconds);
    std::vector<std::string> down;
    for (;;) {
        down.clear();
        for (const std::string &name : were_up)
            if (operstate(name) != "up")
                down.push_back(name);
        if (down.empty() || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The device may still be coming back from a reset: devlink is asked
    // until it answers or the wait is over.
    DevlinkInfo after;
    for (;;) {
        after = devlink_info(tools.devlink, r.address);
        if (after.known || Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (after.known) {
        r.running = after.running;
        r.stored = after.stored;
    }
    std::vector<std::string> faults;
    if (!after.known)
        faults.push_back(after.reason);
    else if (after.running != after.stored)
        faults.push_back("running firmware is " + printable(after.running) +
                         " after the activation, stored " + printable(after.stored));
    for (const std::string &name : down) {
        const std::string state = operstate(name);
        faults.push_back(format("%s is not up again after %d s (operstate %s)", name.c_str(),
                                options.wait_seconds, state.empty() ? "missing" : state.c_str()));
    }
    const std::string links = were_up.empty() ? "none" : down.empty() ? "up" : "down";
    const CardHealth &health = r.health.emplace(
        judge_health(before, devlink_health(tools.devlink, r.address), links, faults));
    log_event(health.healthy ? LOG_INFO : LOG_ERROR,
              "Health of " + r.address + " after the activation: " + health_summary(health) + "\n");
    // The outcome stays what the activation did; the reason says what the
    // reporters found wrong after it.
    r.outcome = faults.empty() ? done : Outcome::failed;
    r.reason = joined(faults);
    if (!health.reporter_faults.empty())
        r.reason += (r.reason.empty() ? "" : "; ") + std::string("unhealthy: ") +
                    joined(health.reporter_faults);
}

// How a firmware reset went: done, or why not, and whether one was tried
// at all (a reset that was tried and failed may have left the card in any
// state; none was when no tool could reset it or the kernel refused it).
struct ResetRun {
    bool done = false;
    bool tried = false;
    std::string error;
};

// The firmware reset itself: devlink, or mstfwreset where devlink cannot
// reload the device.
ResetRun reset_card(const AdapterResult &r, const ActivationOptions &options,
                    const ActivationTools &tools) {
    progress(options,
             "Resetting " + r.address + " (" + fw_activate_command(r.address, false) + ")\n");
    log_event(LOG_INFO, "Firmware reset of " + r.address + ": " +
                            fw_activate_command(r.address, false) + "\n");
    ToolRun reset = devlink_fw_activate(tools.devlink, r.address, false);
    if (reset.ok)
        return {true, true, ""};
    // Before the "not supported" that may come with it: mstfwreset cannot
    // do what the firmware itself does not allow.
    if (reboot_required(reset))
        return {false, false, "firmware reset refused: " + reset.message};
    if (!reload_unsupported(reset))
        return {false, true, "firmware reset failed: " + reset.message};
    if (tools.mstfwreset.empty())
        return {false, false,
                "devlink cannot reset the card (" + reset.message + ") and " +
                    tools.mstfwreset_missing};
    progress(options, "Resetting " + r.address + " (" + mstfwreset_command(r.address) + ")\n");
    log_event(LOG_INFO, "devlink cannot reset " + r.address + " (" + reset.message +
                            "); firmware reset: " + mstfwreset_command(r.address) + "\n");
    ToolRun fallback = mstfwreset_reset(tools.mstfwreset, r.address);
    if (fallback.ok)
        return {true, true, ""};
    return {false, true, "mstfwreset failed: " + fallback.message};
}

// What a reset of the card would cut that must not be cut, "" when nothing.
std::string reset_refusal(const AdapterResult &r, const ActivationOptions &options) {
    if (options.allow_reset_all)
        return {};
    std::vector<std::string> guarded = guarded_connections(r.address);
    if (guarded.empty())
        return {};
    return "reset refused: " + joined(guarded) + " (--allow-reset-all resets it anyway)";
}

} // namespace

bool unhealthy(const AdapterResult &r) {
    return r.health && !r.health->healthy;
}

void log_activation_record(const AdapterResult &r) {
    const char *tag = r.outcome == Outcome::failed || unhealthy(r) ? LOG_ERROR
                      : r.outcome == Outcome::pending_reboot || r.outcome == Outcome::unknown
                          ? LOG_WARNING
                          : LOG_INFO;
    log_event(tag, "Activation record: device " + r.address + ", PSID " +
                       printable(r.psid.empty() ? "-" : r.psid) + ", running " +
                       printable(r.running.empty() ? "-" : r.running) + ", stored " +
                       printable(r.stored.empty() ? "-" : r.stored) + ", outcome " +
                       outcome_name(r.outcome) +
                       (r.reason.empty() ? "" : ", " + printable(r.reason)) + "\n");
}

namespace {

// What mstconfig shows of the card before anything is done.
struct ConfigBefore {
    std::vector<KeyChange> waiting; // the keys a reset is to load
    std::string unknown;            // why nothing is known of it; "" otherwise
};

ConfigBefore config_before(const std::string &qualified, const ActivationTools &tools) {
    if (tools.mstconfig.empty())
        return {};
    const ConfigQuery query = query_config(tools.mstconfig, qualified);
    if (!query.ok)
        return {{}, "configuration unknown (" + query.error + "), so no reset for it"};
    return {waiting_for_reset(query), ""};
}

std::string waiting_text(const std::vector<KeyChange> &waiting) {
    return "configuration waits for a reset: " + changes_text(waiting);
}

void add_reason(AdapterResult &r, const std::string &part) {
    r.reason += (r.reason.empty() ? "" : "; ") + part;
}

// After the reset that was to load the configuration: mstconfig is asked
// again, and every key's current value must be its next-boot one.
void check_config_after(AdapterResult &r, const ActivationTools &tools) {
    const ConfigQuery after = query_config(tools.mstconfig, r.address);
    const std::vector<KeyChange> still = waiting_for_reset(after);
    r.config_verified = after.ok && still.empty();
    if (*r.config_verified) {
        add_reason(r, "configuration loaded by the reset: " + changes_text(r.config_pending));
        return;
    }
    r.outcome = Outcome::failed;
    add_reason(r, "configuration not loaded by the reset: " +
                      (after.ok ? changes_text(still) : after.error));
}

// What a dry run would do: the live patch for the firmware, the reset for
// it or for the configuration, or why no reset.
std::string dry_run_text(const AdapterResult &r, bool firmware_pending, const std::string &refusal,
                         const ActivationOptions &options) {
    std::string text = firmware_pending
                           ? "would try a live patch (" + fw_activate_command(r.address, true) + ")"
                           : "";
    auto add = [&text](const std::string &part) { text += (text.empty() ? "" : "; ") + part; };
    if (!r.config_pending.empty())
        add(waiting_text(r.config_pending));
    const std::string reset = "a firmware reset (" + fw_activate_command(r.address, false) + ")";
    if (!options.allow_reset)
        add("no reset without --allow-reset");
    else if (!refusal.empty())
        add(refusal);
    else if (r.config_pending.empty())
        text += ", then " + reset;
    else
        add("would do " + reset);
    return "dry run: " + text;
}

// The live patch of the card's pending firmware: whether the stored
// firmware runs afterwards (not yet checked), else *refused says why not.
bool live_patch(const AdapterResult &r, const ActivationOptions &options,
                const ActivationTools &tools, std::string *refused) {
    progress(options,
             "Live patch of " + r.address + " (" + fw_activate_command(r.address, true) + ")\n");
    log_event(LOG_INFO, "Activating firmware " + printable(r.stored) + " on " + r.address +
                            " (running " + printable(r.running) +
                            ") by a live patch: " + fw_activate_command(r.address, true) + "\n");
    ToolRun live = devlink_fw_activate(tools.devlink, r.address, true);
    if (live.ok)
        return true;
    log_event(LOG_WARNING, "Live patch of " + r.address + " refused: " + live.message + "\n");
    *refused = "live patch refused (" + live.message + ")";
    // A signal sent to devlink itself may have ended it after the kernel
    // took the request: what runs now is asked (and no reset follows).
    if (!interrupt_noted())
        return false;
    DevlinkInfo now = devlink_info(tools.devlink, r.address);
    return now.known && now.running == now.stored;
}

AdapterResult decide(const std::string &qualified, const ActivationOptions &options,
                     const ActivationTools &tools, std::string *config_unknown) {
    AdapterResult r;
    r.address = qualified;
    DevlinkInfo info = devlink_info(tools.devlink, qualified);
    if (!info.known) {
        r.outcome = Outcome::unknown;
        r.reason = info.reason + "; not touched";
        return r;
    }
    r.psid = info.psid;
    r.running = info.running;
    r.stored = info.stored;
    const ConfigBefore config = config_before(qualified, tools);
    *config_unknown = config.unknown;
    r.config_pending = config.waiting;
    const bool firmware_pending = info.running != info.stored;
    if (!firmware_pending && r.config_pending.empty()) {
        r.outcome = Outcome::active;
        return r;
    }

    const std::string refusal = options.allow_reset ? reset_refusal(r, options) : "";
    if (options.dry_run) {
        r.outcome = Outcome::pending_reboot;
        r.reason = dry_run_text(r, firmware_pending, refusal, options);
        return r;
    }

    // Links that are up now must be up again afterwards, whichever way, and
    // the health reporters must report no errors they do not report now.
    std::vector<std::string> were_up = interfaces_up(card_interfaces(qualified));
    DevlinkHealth health_before = devlink_health(tools.devlink, qualified);
    // Why the firmware still waits for a reset; "" when it runs.
    std::string live_refused;
    if (firmware_pending && live_patch(r, options, tools, &live_refused)) {
        check_after(r, Outcome::activated_live, were_up, health_before, options, tools);
        if (r.config_pending.empty())
            return r;
        // A live patch leaves the configuration as it runs: a reset
        // follows, judged against the card as the live patch left it.
        live_refused.clear();
        if (r.outcome == Outcome::failed) {
            add_reason(r, waiting_text(r.config_pending));
            return r;
        }
        were_up = interfaces_up(card_interfaces(qualified));
        health_before = devlink_health(tools.devlink, qualified);
    }

    std::vector<std::string> why;
    for (const std::string &part :
         {r.reason, live_refused, r.config_pending.empty() ? "" : waiting_text(r.config_pending)})
        if (!part.empty())
            why.push_back(part);
    std::string held = refusal;
    if (int signal = interrupt_noted())
        held = format("signal %d arrived, so no reset", signal);
    else if (unhealthy(r))
        held = "no reset of a card the live patch left unhealthy";
    else if (!options.allow_reset)
        held = "a reset needs --allow-reset";
    if (!held.empty()) {
        why.push_back(held);
        r.outcome = Outcome::pending_reboot;
        r.reason = joined(why, "; ");
        return r;
    }
    if (!r.config_pending.empty())
        log_event(LOG_INFO, "Configuration of " + qualified +
                                " waits for a reset: " + changes_text(r.config_pending) + "\n");
    const ResetRun reset = reset_card(r, options, tools);
    if (!reset.done) {
        r.outcome = reset.tried ? Outcome::failed : Outcome::pending_reboot;
        r.reason = reset.error;
        if (!r.config_pending.empty())
            add_reason(r, waiting_text(r.config_pending));
        return r;
    }
    check_after(r, Outcome::activated_reset, were_up, health_before, options, tools);
    if (!r.config_pending.empty())
        check_config_after(r, tools);
    return r;
}

} // namespace

const char *outcome_name(Outcome outcome) {
    // There is no default case, so compilers can warn when a new outcome is added without a name
    // here. The spellings appear in the log, the table and the JSON document alike.
    switch (outcome) {
    case Outcome::active:
        return "active";
    case Outcome::activated_live:
        return "activated-live";
    case Outcome::activated_reset:
        return "activated-reset";
    case Outcome::pending_reboot:
        return "pending-reboot";
    case Outcome::unknown:
        return "unknown";
    case Outcome::failed:
        return "failed";
    }
    return "unknown";
}

AdapterResult activate_card(const std::string &qualified, const ActivationOptions &options,
                            const ActivationTools &tools) {
    const Clock::time_point started = Clock::now();
    std::string config_unknown;
    AdapterResult r = decide(qualified, options, tools, &config_unknown);
    if (!config_unknown.empty())
        add_reason(r, config_unknown);
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    log_activation_record(r);
    return r;
}

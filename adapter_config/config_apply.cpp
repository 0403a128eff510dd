// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/config_apply.h"

#include "cli/console.h"
#include "cli/event_log.h"
#include "common/journal.h"

namespace {

// journalctl MESSAGE_ID=... finds every configuration change runpak-config made.
constexpr const char *CONFIG_CHANGED_MESSAGE_ID = "2b78da21bddf450390f0fd9bf3bfefc3";

// Returns the first match, or an empty string when the list lacks the key; refusal() reads the
// empty string as "the entry does not set this under config:".
std::string value_of(const std::vector<std::pair<std::string, std::string>> &values,
                     const std::string &key) {
    for (const auto &[k, v] : values)
        if (k == key)
            return v;
    return {};
}

// The key's value after the change: the one wanted, else its next-boot one.
std::string next_value(const AdapterReading &adapter, const ConfigPlan &plan,
                       const std::string &key) {
    for (const KeyChange &c : plan.changes)
        if (c.key == key)
            return c.to;
    // The fallback is the value the adapter will boot with if nothing is done, reduced to its
    // number. An adapter without the key gives "", which refusal() does not count as a conflict.
    auto it = adapter.config.keys.find(key);
    return it == adapter.config.keys.end() ? "" : shown_number(it->second.next);
}

// Checks the values against each other and against the adapter, once plan_config has accepted
// every key on its own. It returns the reason as text, or "" when the change may go ahead.
std::string refusal(const AdapterReading &adapter, const DesiredEntry &entry,
                    const ConfigPlan &plan) {
    const std::string vfs = value_of(entry.config, "NUM_OF_VFS");
    // std::stol cannot throw here: plan_config calls this only after wanted_number accepted the
    // value, and for NUM_OF_VFS that means one to nine digits. When the kernel shows no maximum,
    // the limit is not checked.
    if (!vfs.empty() && adapter.max_vfs && std::stol(vfs) > *adapter.max_vfs)
        return format("NUM_OF_VFS %s is above the adapter's maximum of %ld (sriov_totalvfs)",
                      vfs.c_str(), *adapter.max_vfs);
    // An entry that sets neither key under config: is not held to account for a mismatch the
    // adapter already has.
    if (entry.config.empty() || (value_of(entry.config, "NUM_OF_VFS").empty() &&
                                 value_of(entry.config, "SRIOV_EN").empty()))
        return {};
    // Both values are taken as they would stand after the change, so a conflict with a key the
    // entry leaves alone is found too. With NUM_OF_VFS 8 wanted and SRIOV_EN shown as "False(0)"
    // for the next boot, count is "8" and sriov is "0", and the plan is refused.
    const std::string count = next_value(adapter, plan, "NUM_OF_VFS");
    const std::string sriov = next_value(adapter, plan, "SRIOV_EN");
    if (!count.empty() && count != "0" && sriov == "0")
        return "NUM_OF_VFS " + count + " with SRIOV_EN off";
    return {};
}

// Drops the old values, leaving the key and value pairs that both set_config and the logged
// command text take, so the two cannot differ.
std::vector<std::pair<std::string, std::string>> set_values(const std::vector<KeyChange> &changes) {
    std::vector<std::pair<std::string, std::string>> values;
    for (const KeyChange &c : changes)
        values.emplace_back(c.key, c.to);
    return values;
}

// Called for a key only after the read-back has confirmed its new value. The text passes outside
// values through printable(), while the journal fields carry them unaltered for exact matching.
void record_change(const ConfigResult &r, const KeyChange &c) {
    const std::string text = "Configuration change: device " + r.address + ", PSID " +
                             printable(r.psid.empty() ? "-" : r.psid) + ", " + c.key + " from " +
                             printable(c.from) + " to " + printable(c.to) +
                             " (next boot: takes effect after a reset or reboot)";
    log_event(LOG_INFO, text + "\n");
    send_journal_entry({__FILE__, __LINE__, __func__}, text, CONFIG_CHANGED_MESSAGE_ID,
                       JOURNAL_INFO,
                       {{"RUNPAK_DEVICE", r.address},
                        {"RUNPAK_PSID", r.psid},
                        {"RUNPAK_KEY", c.key},
                        {"RUNPAK_FROM", c.from},
                        {"RUNPAK_TO", c.to}});
}

// The set and its check: the next-boot values read back are those wanted.
void make_change(ConfigResult &r, const ConfigTools &tools) {
    const auto values = set_values(r.changes);
    log_event(LOG_INFO, "Setting the configuration of " + r.address + ": " +
                            set_config_command(r.address, values) + "\n");
    const std::string failure = set_config(tools.mstconfig, r.address, values);
    if (!failure.empty()) {
        r.outcome = ConfigOutcome::failed;
        r.reason = "mstconfig set failed: " + failure;
        return;
    }
    // A set that reports no failure is not taken as proof; the adapter is queried again and each
    // key compared.
    const ConfigQuery after = query_config(tools.mstconfig, r.address);
    std::string faults;
    // Keys are judged one by one, so those that did take their value are recorded even when
    // another key makes the whole result failed. If the query itself failed, its error is assigned
    // rather than appended and so appears once, however many keys there are.
    for (const KeyChange &c : r.changes) {
        auto it = after.keys.find(c.key);
        const std::string now = it == after.keys.end() ? "" : shown_number(it->second.next);
        if (!after.ok)
            faults = after.error;
        else if (now != c.to)
            faults += (faults.empty() ? "" : ", ") + c.key + " is " +
                      printable(now.empty() ? "not shown" : now) + " after the set, not " + c.to;
        else
            record_change(r, c);
    }
    if (!faults.empty()) {
        r.outcome = ConfigOutcome::failed;
        r.reason = "set but not as wanted: " + faults;
        return;
    }
    r.outcome = ConfigOutcome::set_pending_reset;
    r.reason = "set: " + changes_text(r.changes) + "; takes effect after a reset or reboot";
}

} // namespace

// These names go into the event log, the table and the JSON alike, so changing one changes what
// readers of that output see. The switch has no default label, which lets compiler warnings point
// out a new enumerator.
const char *config_outcome_name(ConfigOutcome outcome) {
    switch (outcome) {
    case ConfigOutcome::in_place:
        return "in-place";
    case ConfigOutcome::set_pending_reset:
        return "set-pending-reset";
    case ConfigOutcome::failed:
        return "failed";
    case ConfigOutcome::unknown:
        return "unknown";
    }
    return "unknown";
}

// Goes through the config: keys, then the raw: ones, and stops at the first that cannot be set.
// The changes collected up to then stay in the plan, so a caller must look at refusal before
// changes.
ConfigPlan plan_config(const AdapterReading &adapter, const DesiredEntry &entry) {
    ConfigPlan plan;
    std::vector<std::pair<std::string, std::string>> wanted = entry.config;
    wanted.insert(wanted.end(), entry.raw.begin(), entry.raw.end());
    for (const auto &[key, value] : wanted) {
        auto it = adapter.config.keys.find(key);
        if (it == adapter.config.keys.end()) {
            plan.refusal = "the adapter does not offer " + printable(key);
            return plan;
        }
        const std::optional<std::string> number = wanted_number(key, value, &it->second);
        if (!number) {
            plan.refusal = printable(key) + ": \"" + printable(value) + "\" is not a value of it";
            return plan;
        }
        // Numbers are compared, not the tool's wording: a wanted "true" becomes "1" and matches a
        // shown "True(1)", so no change is planned.
        const std::string next = shown_number(it->second.next);
        if (*number != next)
            plan.changes.push_back({key, next, *number});
    }
    plan.refusal = refusal(adapter, entry, plan);
    return plan;
}

void log_config_record(const ConfigResult &r) {
    const char *tag = r.outcome == ConfigOutcome::failed    ? LOG_ERROR
                      : r.outcome == ConfigOutcome::unknown ? LOG_WARNING
                                                            : LOG_INFO;
    log_event(tag, "Configuration record: device " + r.address + ", PSID " +
                       printable(r.psid.empty() ? "-" : r.psid) + ", outcome " +
                       config_outcome_name(r.outcome) +
                       (r.reason.empty() ? "" : ", " + printable(r.reason)) + "\n");
}

// Each way through sets an outcome, and all of them, dry runs included, end in the one log record
// at the bottom.
ConfigResult apply_config(const AdapterReading &adapter, const DesiredEntry &entry,
                          const ConfigTools &tools, bool dry_run) {
    ConfigResult r;
    r.address = adapter.address;
    r.psid = adapter.psid;
    if (!adapter.config.ok) {
        r.outcome = ConfigOutcome::failed;
        r.reason = adapter.config.error;
    } else if (ConfigPlan plan = plan_config(adapter, entry); !plan.refusal.empty()) {
        r.outcome = ConfigOutcome::failed;
        r.reason = "refused: " + plan.refusal + "; nothing set";
    } else if (plan.changes.empty()) {
        // The reason stays empty, since nothing was or will be done.
        r.outcome = ConfigOutcome::in_place;
    } else {
        // plan was declared in the condition of an earlier branch and stays in scope through the
        // rest of the chain. Refused adapters never get here, so their results list no changes.
        r.changes = plan.changes;
        if (dry_run) {
            // A dry run uses the outcome of a real change, so it ends with the same exit status 3
            // when something differs.
            r.outcome = ConfigOutcome::set_pending_reset;
            r.reason = "dry run: would run " + set_config_command(r.address, set_values(r.changes));
        } else {
            make_change(r, tools);
        }
    }
    log_config_record(r);
    return r;
}

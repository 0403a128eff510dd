// SPDX-License-Identifier: GPL-2.0-or-later
#include "activate/card_health.h"

#include "cli/console.h"

namespace {

const HealthReporter *find(const std::vector<HealthReporter> &reporters, const std::string &name) {
    for (const HealthReporter &r : reporters)
        if (r.name == name)
            return &r;
    return nullptr;
}

std::string errors_text(uint64_t count, const char *what) {
    return format("%llu %s%s", static_cast<unsigned long long>(count), what, count == 1 ? "" : "s");
}

// What is wrong with one reporter seen after the activation, "" when nothing.
std::string reporter_fault(const HealthReporter &after, const HealthReporter *before,
                           bool before_read) {
    std::vector<std::string> parts;
    if (before && after.errors > before->errors)
        parts.push_back(format("reports %s (%llu before, %llu after)",
                               errors_text(after.errors - before->errors, "new error").c_str(),
                               static_cast<unsigned long long>(before->errors),
                               static_cast<unsigned long long>(after.errors)));
    else if (!before && after.errors > 0)
        parts.push_back("reports " + errors_text(after.errors, "error") +
                        (before_read ? " and was not there before the activation"
                                     : ", with no count from before the activation"));
    if (after.state != "healthy")
        parts.push_back("is in state " + printable(after.state));
    return parts.empty() ? "" : "reporter " + printable(after.name) + " " + joined(parts, " and ");
}

} // namespace

CardHealth judge_health(const DevlinkHealth &before, const DevlinkHealth &after,
                        const std::string &links, const std::vector<std::string> &check_faults) {
    CardHealth health;
    health.links = links;
    for (const HealthReporter &r : after.reporters) {
        const HealthReporter *then = find(before.reporters, r.name);
        health.reporters.push_back({printable(r.name), printable(r.state),
                                    then ? std::optional<uint64_t>(then->errors) : std::nullopt,
                                    r.errors});
        if (std::string fault = reporter_fault(r, then, before.read); !fault.empty())
            health.reporter_faults.push_back(fault);
    }
    if (!after.read)
        health.reporter_faults.push_back(
            "the health reporters cannot be read after the activation (" + after.note + ")");
    for (const HealthReporter &r : before.reporters)
        if (!find(after.reporters, r.name)) {
            health.reporters.push_back({printable(r.name), std::nullopt, r.errors, std::nullopt});
            // Already said when nothing could be read afterwards.
            if (after.read)
                health.reporter_faults.push_back("reporter " + printable(r.name) +
                                                 " is gone after the activation");
        }

    std::vector<std::string> faults = check_faults;
    faults.insert(faults.end(), health.reporter_faults.begin(), health.reporter_faults.end());
    health.healthy = faults.empty();
    if (!health.healthy)
        health.reason = joined(faults, ", ");
    else if (after.reporters.empty())
        health.reason = "no health reporters: " + after.note;
    else if (!before.read)
        health.reason =
            "the health reporters could not be read before the activation (" + before.note + ")";
    return health;
}

std::string health_summary(const CardHealth &health) {
    std::string text = health.healthy ? "healthy" : "unhealthy";
    if (!health.reason.empty())
        text += " (" + health.reason + ")";
    text += "; links " + health.links;
    auto count = [](const std::optional<uint64_t> &n) {
        return n ? std::to_string(*n) : std::string("-");
    };
    for (const ReporterHealth &r : health.reporters)
        text += "; reporter " + r.name + " " + r.state.value_or("gone") + ", errors " +
                count(r.errors_before) + " before, " + count(r.errors_after) + " after";
    return text;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/baseline_plan.h"

#include <cstdio>

#include "fleet/config_plan.h"
#include "fleet/plan.h"
#include "fleet/text_out.h"
#include "integrity/sha256_file.h"
#include "inventory/catalog.h"
#include "upgrade/version.h"

namespace {

// The catalog's images for one adapter identity, as runpak's own read
// finds them: its version and image file name per matching element.
class ImagesOf final : public CatalogReading {
  public:
    // Takes the adapter's four IDs and its PSID joined by "-", the form plan_to_baseline builds
    // for catalog_identity_matches.
    explicit ImagesOf(const std::string &identity) : identity_(identity) {}
    CatalogEntryOutcome identity(const XMLFW_INFO &scratch) override {
        if (!catalog_identity_matches(scratch, identity_))
            return CatalogEntryOutcome::NoMatch;
        // Opens an empty pair for the matching element; land() then fills in the last pair as the
        // attributes arrive.
        images.emplace_back();
        return CatalogEntryOutcome::Appended;
    }
    // Values that come before the first match have no pair to go to and are dropped.
    void land(CatalogAttribute a, const char *value, bool) override {
        if (images.empty())
            return;
        (a == CatalogAttribute::rom ? images.back().first : images.back().second) = value;
    }
    std::vector<std::pair<std::string, std::string>> images; // version, file name

  private:
    std::string identity_;
};

// A bare file name gives ".", so that joining with "/" still yields a path in the current
// directory and not in the root.
std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

VersionTriple triple(const std::string &text) {
    VersionTriple v;
    parseversions(text, &v.major, &v.minor, &v.release);
    return v;
}

// *error = "PATH: WHY"; nullopt, for plan_to_baseline's returns.
std::nullopt_t refuse(const std::string &path, const std::string &why, std::string *error) {
    *error = path + ": " + why;
    return std::nullopt;
}

// 2 is the error status of the plan command; 0 and 1 are taken by its two good results.
int fail(const std::string &message) {
    fprintf(stderr, "runpak-fleet: %s\n", printable(message).c_str());
    return 2;
}

} // namespace

// The first refusal abandons the whole plan, including devices already judged, so a report is
// planned in full or not at all. On success each per-device vector has one element per device, in
// the report's order.
std::optional<BaselinePlan> plan_to_baseline(const Baseline &baseline, const std::string &catalog,
                                             const std::set<std::string> &groups,
                                             const ApplyList &list,
                                             const std::vector<FleetDevice> &devices,
                                             const std::string &report, std::string *error) {
    BaselinePlan plan;
    plan.edits.resize(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        const FleetDevice &d = devices[i];
        const std::string where = "device " + std::to_string(i + 1) + " (" + d.address + ")";
        std::optional<BaselinePin> pin = baseline_pin(baseline, d.psid, d.identity, groups);
        // Stays Nothing for a device without a pin, with an installed version of "n/a", or already
        // at its target.
        FleetAction want = FleetAction::Nothing;
        if (!pin) {
            plan.notes.push_back(where + ": the baseline does not know PSID " + d.psid +
                                 "; it is left alone");
        } else if (d.installed != "n/a") {
            // With target 2.9.1000, an installed 2.8.1000 wants an upgrade and 2.10.1000 a
            // downgrade; the numbers are compared, not the text.
            VersionTriple have = triple(d.installed), target = triple(pin->target);
            if (version_newer(target, have))
                want = FleetAction::Upgrade;
            else if (version_newer(have, target))
                want = FleetAction::Downgrade;
        }
        // want is what the baseline calls for, burn what the operator's list lets through.
        // Everything written to the plan from here on uses burn.
        FleetAction burn = effective_action(want, list);
        if (want == FleetAction::Downgrade && burn != want) {
            plan.notes.push_back(where + ": " + d.installed + " is above the target " +
                                 pin->target + "; a downgrade needs --apply downgrade");
            // Checked only for a downgrade that was held back. That misses nothing: a loaded pin
            // has target <= ceiling, so a version above the ceiling is above the target as well.
            if (std::string(compliance_of(d.installed, pin)) == ABOVE_CEILING)
                plan.above_ceiling.push_back(where + ": " + d.installed +
                                             " is above the baseline's ceiling " +
                                             pin->ceiling.value_or("") + " and a downgrade to " +
                                             pin->target + " is not allowed");
        }
        std::string image;
        if (action_burns(burn)) {
            // The image runpak -u will burn: the catalog's for this adapter
            // and the target, which must be the very file the pin names.
            if (d.identity.size() != 19)
                return refuse(report, where + ": identity " + d.identity + " is not four IDs",
                              error);
            // The length check above makes these fixed offsets valid. In "15B3-1013-15B3-0003"
            // position 10 starts the third ID, "15B3", and position 15 the fourth, "0003". Both
            // variables live outside this function and must be set for this device before the
            // catalog is read.
            ImagesOf reading(d.identity + "-" + d.psid);
            sub_ven_id_new = d.identity.substr(10, 4);
            sub_dev_id_new = d.identity.substr(15, 4);
            // A catalog read only in part could lack the wanted image or hold a later one, so
            // anything but a full read refuses the plan.
            if (read_catalog(catalog.c_str(), reading) != CATALOG_READ_END)
                return refuse(catalog, "cannot be read to its end", error);
            // The version must equal the target as text. If several elements carry it, the last
            // one in the catalog is taken.
            for (const auto &[version, file] : reading.images)
                if (version == pin->target)
                    image = file;
            if (image.empty())
                return refuse(report,
                              where + ": the catalog holds no image of the target " + pin->target +
                                  " for " + d.psid + "; nothing written",
                              error);
            const std::string path = directory_of(catalog) + "/" + image;
            // Hashes the file itself, not a digest from the catalog, so an image replaced under
            // the same name and version is caught before a plan is written.
            FileDigest digest = sha256_file(path);
            if (!digest.ok)
                return refuse(path, digest.error, error);
            if (digest.hex != pin->sha256)
                return refuse(path,
                              "SHA-256 " + digest.hex + " is not the baseline's " + pin->sha256 +
                                  " for " + pin->target + ": the image changed; nothing written",
                              error);
            // The version is edited only for a burn; other devices keep the one their report
            // gives.
            plan.edits[i].version = pin->target;
            plan.burns = true;
        }
        // An action that already agrees is left without an edit. One the baseline does not want,
        // say a reported upgrade at the target, is edited to the name of Nothing.
        if (burn != d.action)
            plan.edits[i].action = action_name(burn);
        plan.effective.push_back(burn);
        plan.targets.push_back(action_burns(burn) ? pin->target : "");
        plan.images.push_back(image);
        plan.lines.push_back((d.address.empty() ? "(none)" : printable(d.address)) + " " +
                             action_name(d.action) + " -> " + action_name(burn) +
                             (action_burns(burn) ? " " + pin->target : ""));
    }
    return plan;
}

// The order keeps failures clean: baseline, report and plan are all settled before write_plan
// touches out, and notes and device lines are printed only after it succeeded.
int run_baseline_plan(const BaselinePlanOptions &options, const std::string &report,
                      const std::string &out) {
    std::string error;
    std::optional<Baseline> baseline = load_baseline(options.baseline, &error);
    if (!baseline)
        return fail(options.baseline + ": " + error);
    std::vector<FleetDevice> devices;
    if (!read_fleet_report(report, &devices, &error))
        return fail(report + ": " + error);
    std::optional<BaselinePlan> plan = plan_to_baseline(*baseline, options.catalog, options.groups,
                                                        options.list, devices, report, &error);
    if (!plan)
        return fail(error);
    // A nonzero status from write_plan is passed on as it is.
    if (int written = write_plan(report, out, devices, plan->edits, options.list, plan->effective);
        written != 0)
        return written;
    for (const std::string &note : plan->notes)
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(report).c_str(),
                printable(note).c_str());
    for (const std::string &line : plan->lines)
        fprintf(plan_lines_stream(out), "%s\n", line.c_str());
    // The configuration the baseline wants, against the server's reading
    // beside its report.
    const ServerConfig config = judge_server_config(
        *baseline, options.groups, adapter_names(devices), config_reading_path(report));
    for (const ConfigDrift &d : config.drift)
        fprintf(plan_lines_stream(out), "%s\n", drift_line(d).c_str());
    if (!config.reason.empty())
        fprintf(stderr, "runpak-fleet: %s: the configuration is not planned: %s\n",
                printable(report).c_str(), printable(config.reason).c_str());
    return plan->burns ? 0 : 1;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/baseline_plan.h"

#include <cstdio>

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
    explicit ImagesOf(const std::string &identity) : identity_(identity) {}
    CatalogEntryOutcome identity(const XMLFW_INFO &scratch) override {
        if (!catalog_identity_matches(scratch, identity_))
            return CatalogEntryOutcome::NoMatch;
        images.emplace_back();
        return CatalogEntryOutcome::Appended;
    }
    void land(CatalogAttribute a, const char *value, bool) override {
        if (images.empty())
            return;
        (a == CatalogAttribute::rom ? images.back().first : images.back().second) = value;
    }
    std::vector<std::pair<std::string, std::string>> images; // version, file name

  private:
    std::string identity_;
};

std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

VersionTriple triple(const std::string &text) {
    VersionTriple v;
    parseversions(text, &v.major, &v.minor, &v.release);
    return v;
}

int fail(const std::string &path, const std::string &why) {
    fprintf(stderr, "runpak-fleet: %s: %s\n", printable(path).c_str(), printable(why).c_str());
    return 2;
}

} // namespace

int run_baseline_plan(const BaselinePlanOptions &options, const std::string &report,
                      const std::string &out) {
    std::string error;
    std::optional<Baseline> baseline = load_baseline(options.baseline, &error);
    if (!baseline)
        return fail(options.baseline, error);
    std::vector<FleetDevice> devices;
    if (!read_fleet_report(report, &devices, &error))
        return fail(report, error);

    std::vector<DeviceEdit> edits(devices.size());
    std::vector<FleetAction> effective;
    std::vector<std::string> lines, notes;
    bool burns = false;
    for (size_t i = 0; i < devices.size(); i++) {
        const FleetDevice &d = devices[i];
        const std::string where = "device " + std::to_string(i + 1) + " (" + d.address + ")";
        std::optional<BaselinePin> pin =
            baseline_pin(*baseline, d.psid, d.identity, options.groups);
        FleetAction want = FleetAction::Nothing;
        if (!pin) {
            notes.push_back(where + ": the baseline does not know PSID " + d.psid +
                            "; it is left alone");
        } else if (d.installed != "n/a") {
            VersionTriple have = triple(d.installed), target = triple(pin->target);
            if (version_newer(target, have))
                want = FleetAction::Upgrade;
            else if (version_newer(have, target))
                want = FleetAction::Downgrade;
        }
        FleetAction burn = effective_action(want, options.list);
        if (want == FleetAction::Downgrade && burn != want)
            notes.push_back(where + ": " + d.installed + " is above the target " + pin->target +
                            "; a downgrade needs --apply downgrade");
        if (action_burns(burn)) {
            // The image runpak -u will burn: the catalog's for this adapter
            // and the target, which must be the very file the pin names.
            if (d.identity.size() != 19)
                return fail(report, where + ": identity " + d.identity + " is not four IDs");
            ImagesOf reading(d.identity + "-" + d.psid);
            sub_ven_id_new = d.identity.substr(10, 4);
            sub_dev_id_new = d.identity.substr(15, 4);
            if (read_catalog(options.catalog.c_str(), reading) != CATALOG_READ_END)
                return fail(options.catalog, "cannot be read to its end");
            std::string image;
            for (const auto &[version, file] : reading.images)
                if (version == pin->target)
                    image = file;
            if (image.empty())
                return fail(report, where + ": the catalog holds no image of the target " +
                                        pin->target + " for " + d.psid + "; nothing written");
            const std::string path = directory_of(options.catalog) + "/" + image;
            FileDigest digest = sha256_file(path);
            if (!digest.ok)
                return fail(path, digest.error);
            if (digest.hex != pin->sha256)
                return fail(path, "SHA-256 " + digest.hex + " is not the baseline's " +
                                      pin->sha256 + " for " + pin->target +
                                      ": the image changed; nothing written");
            edits[i].version = pin->target;
            burns = true;
        }
        if (burn != d.action)
            edits[i].action = action_name(burn);
        effective.push_back(burn);
        lines.push_back((d.address.empty() ? "(none)" : printable(d.address)) + " " +
                        action_name(d.action) + " -> " + action_name(burn) +
                        (action_burns(burn) ? " " + pin->target : ""));
    }
    if (int written = write_plan(report, out, devices, edits, options.list, effective);
        written != 0)
        return written;
    for (const std::string &note : notes)
        fprintf(stderr, "runpak-fleet: %s: %s\n", printable(report).c_str(),
                printable(note).c_str());
    for (const std::string &line : lines)
        fprintf(plan_lines_stream(out), "%s\n", line.c_str());
    return burns ? 0 : 1;
}

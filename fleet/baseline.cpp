// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/baseline.h"

#include <cctype>
#include <fnmatch.h>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "fleet/text_out.h"
#include "upgrade/entry_choice.h"
#include "upgrade/version.h"
#include "yaml_file/yaml_file.h"

namespace {

// "1.2.3" exactly: three numbers that runpak's version parser reads whole.
// It keeps three, three and four digits of them: a longer number (or one
// with leading zeros past that room) would be compared cut short.
bool version_text(const std::string &text, VersionTriple *v) {
    // The parsers below are asked only about text that starts and ends with a digit, so
    // "v2.9.1000" and "2.9.1000 " fail here. The casts matter because isdigit is undefined for a
    // negative char.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text.front())) ||
        !isdigit(static_cast<unsigned char>(text.back())))
        return false;
    // Two readings must agree: the strict one and runpak's own. With four digits kept of the last
    // number, "2.9.10000" is 10000 to one and 1000 to the other, so it is rejected. *v may be set
    // even when the result is false, so callers test the result first.
    const std::optional<VersionTriple> strict = parse_report_version(text);
    if (!strict)
        return false;
    parseversions(text, &v->major, &v->minor, &v->release);
    return version_equal(*strict, *v);
}

// No check is made here: callers pass text that version_text has already accepted, such as a
// loaded pin's target, floor or ceiling.
VersionTriple triple(const std::string &text) {
    VersionTriple v;
    parseversions(text, &v.major, &v.minor, &v.release);
    return v;
}

// Lowers the digits in place, so plan_to_baseline can compare digests as plain strings whichever
// case the operator typed. On false the text may be half converted; read_pin then throws and drops
// it.
bool sha256_text(std::string *text) {
    if (text->size() != 64)
        return false;
    for (char &c : *text) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            return false;
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return true;
}

// The pin's fields of map over base (a group inherits what it leaves out).
BaselinePin read_pin(const YAML::Node &map, const BaselinePin &base, const std::string &where) {
    // Starting from a copy of base is what makes a group inherit: each key present replaces one
    // field, and the rest stay the entry's. For the entry itself base is empty, so the
    // missing-field checks further down apply to it.
    BaselinePin pin = base;
    VersionTriple v;
    if (map["target"]) {
        pin.target = yaml_scalar(map["target"], where + ": target");
        if (!version_text(pin.target, &v))
            throw YamlFault{where + ": target \"" + clipped(pin.target) +
                            "\" is not a version like 2.9.1000"};
        // A new target needs its own image's digest.
        if (!map["sha256"] && !base.sha256.empty())
            throw YamlFault{where + ": a target of its own needs its own sha256"};
    }
    // A sha256 may be given without a target: it then replaces the inherited digest for the
    // inherited target.
    if (map["sha256"]) {
        pin.sha256 = yaml_scalar(map["sha256"], where + ": sha256");
        if (!sha256_text(&pin.sha256))
            throw YamlFault{where + ": sha256 is not 64 hexadecimal digits"};
    }
    for (const char *bound : {"floor", "ceiling"})
        if (map[bound]) {
            std::string text = yaml_scalar(map[bound], where + ": " + bound);
            if (!version_text(text, &v))
                throw YamlFault{where + ": " + bound + " \"" + clipped(text) +
                                "\" is not a version"};
            (std::string(bound) == "floor" ? pin.floor : pin.ceiling) = text;
        }
    // These checks run on the merged pin, not on the keys of this mapping alone. A group that sets
    // target 2.10.2000 under an entry whose ceiling is 2.9.1000 is refused unless it also sets a
    // higher ceiling of its own.
    if (pin.target.empty())
        throw YamlFault{where + ": no target"};
    if (pin.sha256.empty())
        throw YamlFault{where + ": no sha256 of the target's image"};
    if (pin.floor && version_newer(triple(*pin.floor), triple(pin.target)))
        throw YamlFault{where + ": the floor " + *pin.floor + " is above the target " + pin.target};
    if (pin.ceiling && version_newer(triple(pin.target), triple(*pin.ceiling)))
        throw YamlFault{where + ": the target " + pin.target + " is above the ceiling " +
                        *pin.ceiling};
    return pin;
}

// The entry's or a group's firmware pin and configuration, over base's.
BaselineWant read_want(const YAML::Node &map, const BaselineWant &base, const std::string &where,
                       Pins pins) {
    BaselineWant want;
    // A file of configuration only may pin nothing.
    if (pins == Pins::Required || base.pin || map["target"] || map["sha256"])
        want.pin = read_pin(map, base.pin.value_or(BaselinePin{}), where);
    // The configuration is merged even when no pin is read, so a group holding only config still
    // gets the entry's keys beneath its own.
    want.config = merged_config(base.config, read_wanted_config(map, where));
    return want;
}

BaselineEntry read_entry(const YAML::Node &node, size_t index, Pins pins) {
    // People count entries from 1, so index 0 is reported as "entry 1".
    std::string where = "entry " + std::to_string(index + 1);
    if (!node.IsMap())
        throw YamlFault{where + " is not a mapping"};
    yaml_only_keys(
        node, {"psid", "device", "target", "sha256", "floor", "ceiling", "config", "raw", "groups"},
        where);
    BaselineEntry entry;
    const YamlAdapter adapter = yaml_adapter(node, &where);
    entry.psid = adapter.psid;
    entry.device = adapter.device;
    // The entry's own want has to be complete before the groups are read, since each of them is
    // laid over it.
    entry.want = read_want(node, BaselineWant{}, where, pins);
    if (const YAML::Node &groups = node["groups"]) {
        if (!groups.IsMap())
            throw YamlFault{where + ": groups is not a mapping of group names"};
        // Group names are checked once each, as keys are.
        yaml_distinct_keys(groups, where + ": groups", "group");
        for (const auto &g : groups) {
            std::string name = g.first.as<std::string>();
            std::string at = where + ", group " + clipped(name);
            if (!g.second.IsMap())
                throw YamlFault{at + " is not a mapping"};
            // psid, device and groups are not accepted here, so a group cannot change which
            // adapter the entry is for, nor hold further groups.
            yaml_only_keys(g.second, {"target", "sha256", "floor", "ceiling", "config", "raw"}, at);
            // The base is entry.want for each group, not the group before it: overrides do not add
            // up from one group to the next.
            entry.groups.emplace_back(name, read_want(g.second, entry.want, at, pins));
        }
    }
    return entry;
}

} // namespace

// The readers below report a fault by throwing YamlFault, and yaml-cpp throws its own exceptions;
// both end here as *error and nullopt. The caller therefore gets a whole baseline or none, never
// the entries read before the fault.
std::optional<Baseline> load_baseline(const std::string &path, std::string *error, Pins pins) {
    try {
        const YAML::Node root =
            load_yaml_document(path, BASELINE_SIZE_LIMIT, "the file",
                               pins == Pins::Required ? "a baseline" : "a configuration file");
        if (!root.IsMap())
            throw YamlFault{"no list of adapters"};
        yaml_only_keys(root, {"adapters"}, "the file");
        if (!root["adapters"] || !root["adapters"].IsSequence())
            throw YamlFault{"no list of adapters"};
        Baseline baseline;
        // One set of what is pinned, so that the check stays linear in the
        // number of entries.
        std::unordered_set<std::string> pinned;
        size_t i = 0;
        for (const YAML::Node &node : root["adapters"]) {
            BaselineEntry entry = read_entry(node, i, pins);
            // The device is part of the key, so "MT_21*" may appear under two devices but not
            // twice under one. A PSID entry has an empty device and gives a key like
            // "/MT_1090120019". Patterns that merely overlap are allowed; their order in the file
            // decides between them.
            if (!pinned.insert(entry.device + '/' + entry.psid).second)
                throw YamlFault{"entry " + std::to_string(i + 1) + ": " + clipped(entry.psid) +
                                " is pinned twice"};
            // entries.size() is the index this entry is about to get, so both maps must be filled
            // before the push_back. The move also has to come last, because it empties the psid
            // and device used as keys here.
            if (entry.device.empty())
                baseline.by_psid.emplace(entry.psid, baseline.entries.size());
            else
                baseline.by_device[entry.device].push_back(baseline.entries.size());
            baseline.entries.push_back(std::move(entry));
            i++;
        }
        return baseline;
    } catch (const YamlFault &f) {
        *error = f.text;
    } catch (const YAML::Exception &e) {
        *error = e.what();
    }
    return std::nullopt;
}

// The result points into baseline.entries, so it is valid only while the baseline lives and its
// entries are not changed.
const BaselineWant *baseline_want(const Baseline &baseline, const std::string &psid,
                                  const std::string &device, const std::set<std::string> &groups) {
    const BaselineEntry *found = nullptr;
    if (auto it = baseline.by_psid.find(psid); it != baseline.by_psid.end())
        found = &baseline.entries[it->second];
    // Only device entries are matched as patterns; a PSID entry needs the exact text. An empty
    // device finds nothing, because entries without a device are kept in by_psid.
    if (auto it = baseline.by_device.find(device); !found && it != baseline.by_device.end())
        for (size_t i : it->second)
            if (fnmatch(baseline.entries[i].psid.c_str(), psid.c_str(), 0) == 0) {
                found = &baseline.entries[i];
                break;
            }
    if (!found)
        return nullptr;
    // The file's order decides, not the order of the server's set. A server in both canary and
    // sriov gets the want of whichever the entry lists first, and nothing from the other.
    for (const auto &[group, want] : found->groups)
        if (groups.count(group))
            return &want;
    return &found->want;
}

std::string identity_device(const std::string &identity) {
    // "15B3-1013-...": the device ID is the second part.
    return identity.size() >= 9 ? identity.substr(5, 4) : "";
}

// nullopt has two causes that look alike to the caller: no entry matches the adapter, or the
// matching entry pins no firmware.
std::optional<BaselinePin> baseline_pin(const Baseline &baseline, const std::string &psid,
                                        const std::string &identity,
                                        const std::set<std::string> &groups) {
    const BaselineWant *want = baseline_want(baseline, psid, identity_device(identity), groups);
    return want ? want->pin : std::nullopt;
}

// Versions compare as numbers. With floor 2.8.1000, target and ceiling 2.9.1000: 2.7.1000 is below
// the floor, 2.8.1200 off target, 2.10.1000 above the ceiling. Without a ceiling, a version newer
// than the target is just off target. An installed text that is no version, such as "n/a", is off
// target too.
const char *compliance_of(const std::string &installed, const std::optional<BaselinePin> &pin) {
    if (!pin)
        return UNKNOWN_PSID;
    VersionTriple have;
    if (!version_text(installed, &have))
        return OFF_TARGET;
    if (pin->ceiling && version_newer(have, triple(*pin->ceiling)))
        return ABOVE_CEILING;
    if (pin->floor && version_newer(triple(*pin->floor), have))
        return BELOW_FLOOR;
    return version_equal(have, triple(pin->target)) ? COMPLIANT : OFF_TARGET;
}

std::optional<std::map<std::string, std::set<std::string>>>
load_inventory_groups(const std::string &path, std::string *error) {
    try {
        // JSON is YAML: the one parser reads both.
        const YAML::Node root = YAML::LoadFile(path);
        if (!root.IsMap())
            throw YamlFault{"not the output of ansible-inventory --list"};
        std::map<std::string, std::set<std::string>> members;
        // Walks down from one group while into stays the group it started from, so hosts of nested
        // children are credited to the ancestor. It is a std::function because it calls itself.
        std::function<void(const std::string &, const std::string &, int)> add =
            [&](const std::string &group, const std::string &into, int depth) {
                // Also the stop for groups that name each other as children, which would otherwise
                // recurse without end.
                if (depth > 64)
                    throw YamlFault{"groups nest deeper than 64"};
                const YAML::Node node = root[group];
                if (!node || !node.IsMap())
                    return;
                if (node["hosts"] && node["hosts"].IsSequence())
                    for (const auto &h : node["hosts"])
                        members[h.as<std::string>()].insert(into);
                if (node["children"] && node["children"].IsSequence())
                    for (const auto &c : node["children"])
                        add(c.as<std::string>(), into, depth + 1);
            };
        // Each top-level group gets a walk of its own. If all has the child web and web has host
        // a, a ends up in both all and web; the sets absorb hosts reached by several paths. _meta
        // is skipped because Ansible keeps host variables there, not a group.
        for (const auto &item : root) {
            std::string group = item.first.as<std::string>();
            if (group != "_meta")
                add(group, group, 0);
        }
        return members;
    } catch (const YamlFault &f) {
        *error = f.text;
    } catch (const YAML::Exception &e) {
        *error = e.what();
    }
    return std::nullopt;
}

// Returns a reference into the caller's map, or to one shared empty set, so the map must outlive
// the result.
const std::set<std::string> &groups_of(const std::map<std::string, std::set<std::string>> &groups,
                                       const std::string &server) {
    static const std::set<std::string> none;
    auto g = groups.find(server);
    return g == groups.end() ? none : g->second;
}

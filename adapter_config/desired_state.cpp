// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/desired_state.h"

#include <fnmatch.h>

#include "adapter_config/mstconfig.h"
#include "common/clipped.h"
#include "yaml_file/yaml_file.h"

namespace {

bool managed(const std::string &key) {
    for (const char *k : MANAGED_KEYS)
        if (key == k)
            return true;
    return false;
}

// A mapping of keys to single values, in the file's order.
std::vector<std::pair<std::string, std::string>> values_of(const YAML::Node &map,
                                                           const std::string &where) {
    if (!map.IsMap())
        throw YamlFault{where + " is not a mapping of keys to values"};
    std::vector<std::pair<std::string, std::string>> values;
    const std::vector<std::string> keys = yaml_distinct_keys(map, where, "key");
    size_t i = 0;
    for (const auto &item : map) {
        values.emplace_back(keys[i], yaml_scalar(item.second, where + ": " + clipped(keys[i])));
        ++i;
    }
    return values;
}

DesiredEntry read_entry(const YAML::Node &node, size_t index) {
    std::string where = "entry " + std::to_string(index + 1);
    if (!node.IsMap())
        throw YamlFault{where + " is not a mapping"};
    yaml_only_keys(
        node, {"psid", "device", "config", "raw", "target", "sha256", "floor", "ceiling", "groups"},
        where);
    DesiredEntry entry;
    const YamlAdapter adapter = yaml_adapter(node, &where);
    entry.psid = adapter.psid;
    entry.device = adapter.device;
    if (node["config"])
        for (auto &[key, value] : values_of(node["config"], where + ": config")) {
            if (!managed(key))
                throw YamlFault{where + ": config: \"" + clipped(key) +
                                "\" is not a managed key (SRIOV_EN, NUM_OF_VFS, LINK_TYPE_P1, "
                                "LINK_TYPE_P2); others go under raw:"};
            const std::optional<std::string> number = wanted_number(key, value, nullptr);
            if (!number)
                throw YamlFault{where + ": config: " + key + ": \"" + clipped(value) +
                                "\" is not a value of the key"};
            entry.config.emplace_back(key, *number);
        }
    if (node["raw"])
        entry.raw = values_of(node["raw"], where + ": raw");
    for (const auto &[key, value] : entry.raw)
        for (const auto &[k, v] : entry.config)
            if (key == k)
                throw YamlFault{where + ": " + key + " under both config: and raw:"};
    return entry;
}

} // namespace

std::optional<DesiredState> load_desired_state(const std::string &path, std::string *error) {
    try {
        const YAML::Node root =
            load_yaml_document(path, DESIRED_STATE_SIZE_LIMIT, "the file", "a desired state");
        if (!root.IsMap())
            throw YamlFault{"no list of adapters"};
        yaml_only_keys(root, {"adapters"}, "the file");
        if (!root["adapters"] || !root["adapters"].IsSequence())
            throw YamlFault{"no list of adapters"};
        DesiredState state;
        size_t i = 0;
        for (const YAML::Node &node : root["adapters"])
            state.entries.push_back(read_entry(node, i++));
        return state;
    } catch (const YamlFault &f) {
        *error = f.text;
    } catch (const YAML::Exception &e) {
        *error = e.what();
    }
    return std::nullopt;
}

const DesiredEntry *desired_entry(const DesiredState &state, const std::string &psid,
                                  const std::string &device) {
    for (const DesiredEntry &e : state.entries)
        if (e.device.empty() && e.psid == psid)
            return &e;
    for (const DesiredEntry &e : state.entries)
        if (!e.device.empty() && e.device == device &&
            fnmatch(e.psid.c_str(), psid.c_str(), 0) == 0)
            return &e;
    return nullptr;
}

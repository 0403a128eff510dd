// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/desired_state.h"

#include <fnmatch.h>

#include "yaml_file/yaml_file.h"

namespace {

// Turns one node into an entry, throwing YamlFault at the first fault for load_desired_state to
// catch. index counts from 0 but messages count from 1, so index 0 reads "entry 1".
DesiredEntry read_entry(const YAML::Node &node, size_t index) {
    std::string where = "entry " + std::to_string(index + 1);
    if (!node.IsMap())
        throw YamlFault{where + " is not a mapping"};
    yaml_only_keys(
        node, {"psid", "device", "config", "raw", "target", "sha256", "floor", "ceiling", "groups"},
        where);
    DesiredEntry entry;
    // where is passed by pointer so that later faults can name the adapter: "entry 1 (MT_1):
    // config: ..." against plain "entry 1" for an unknown key found above.
    const YamlAdapter adapter = yaml_adapter(node, &where);
    entry.psid = adapter.psid;
    entry.device = adapter.device;
    WantedConfig wanted = read_wanted_config(node, where);
    entry.config = std::move(wanted.config);
    entry.raw = std::move(wanted.raw);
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
        // Reached only when every entry passed; one faulty entry discards the whole state. An
        // empty list gives a state without entries.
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
    // The first pass covers the whole list, so a PSID's own entry wins even when a matching device
    // entry precedes it.
    for (const DesiredEntry &e : state.entries)
        if (e.device.empty() && e.psid == psid)
            return &e;
    for (const DesiredEntry &e : state.entries)
        if (!e.device.empty() && e.device == device &&
            fnmatch(e.psid.c_str(), psid.c_str(), 0) == 0)
            return &e;
    return nullptr;
}

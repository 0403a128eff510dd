// SPDX-License-Identifier: GPL-2.0-or-later
#include "yaml_file/yaml_file.h"

#include <cctype>
#include <optional>
#include <unordered_map>

#include "common/clipped.h"
#include "common/small_file.h"

YAML::Node load_yaml_document(const std::string &path, off_t limit, const std::string &name,
                              const std::string &kind) {
    std::string why;
    const std::optional<std::string> text = read_small_file(path, limit, name, &why);
    if (!text)
        throw YamlFault{why};
    // A second document would be read by nobody: the operator meant it.
    const std::vector<YAML::Node> documents = YAML::LoadAll(*text);
    if (documents.size() > 1)
        throw YamlFault{"line " + yaml_line(documents[1]) + ": a second YAML document; " + kind +
                        " is one"};
    return documents.empty() ? YAML::Node() : documents[0];
}

std::string yaml_scalar(const YAML::Node &node, const std::string &what) {
    if (!node.IsScalar())
        throw YamlFault{what + " is not a single value"};
    return node.as<std::string>();
}

std::string yaml_line(const YAML::Node &node) {
    return std::to_string(node.Mark().line + 1);
}

std::vector<std::string> yaml_distinct_keys(const YAML::Node &map, const std::string &where,
                                            const std::string &what) {
    std::vector<std::string> keys;
    std::unordered_map<std::string, const YAML::Node> seen;
    for (const auto &item : map) {
        if (!item.first.IsScalar())
            throw YamlFault{where + ": line " + yaml_line(item.first) + ": a " + what +
                            " that is not a single value"};
        std::string key = item.first.as<std::string>();
        if (auto [it, added] = seen.emplace(key, item.first); !added)
            throw YamlFault{where + ": " + what + " \"" + clipped(key) + "\" given twice (lines " +
                            yaml_line(it->second) + " and " + yaml_line(item.first) + ")"};
        keys.push_back(std::move(key));
    }
    return keys;
}

void yaml_only_keys(const YAML::Node &map, std::initializer_list<const char *> keys,
                    const std::string &where) {
    for (const std::string &key : yaml_distinct_keys(map, where, "key")) {
        bool known = false;
        for (const char *k : keys)
            known = known || key == k;
        if (!known)
            throw YamlFault{where + ": unknown key \"" + clipped(key) + "\""};
    }
}

YamlAdapter yaml_adapter(const YAML::Node &entry, std::string *where) {
    YamlAdapter adapter;
    if (!entry["psid"])
        throw YamlFault{*where + ": no psid"};
    adapter.psid = yaml_scalar(entry["psid"], *where + ": psid");
    *where += " (" + clipped(adapter.psid) + ")";
    if (entry["device"]) {
        adapter.device = yaml_scalar(entry["device"], *where + ": device");
        bool hex = adapter.device.size() == 4;
        for (char &c : adapter.device) {
            hex = hex && isxdigit(static_cast<unsigned char>(c));
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        }
        if (!hex)
            throw YamlFault{*where + ": device \"" + clipped(adapter.device) +
                            "\" is not four hex digits"};
    } else if (adapter.psid.find_first_of("*?[") != std::string::npos) {
        throw YamlFault{*where + ": a PSID pattern needs the device it applies to"};
    }
    return adapter;
}

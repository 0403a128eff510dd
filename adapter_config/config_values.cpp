// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter_config/config_values.h"

#include <strings.h>

#include <map>

#include "common/clipped.h"
#include "yaml_file/yaml_file.h"

namespace {

// Turns the different spellings of a configuration value into plain number strings, so that wanted
// and shown values can be compared as text. read_wanted_config() takes an entry from YAML and
// converts its config: values at once through wanted_number(), but keeps raw: values as written,
// because their names can be resolved only against what an adapter shows. merged_config() lays one
// such entry over another. Faults in the file are thrown as YamlFault, while a value that stands
// for no number comes back as nullopt.
bool number_text(const std::string &text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// The names a managed key's numbers go by, where the file may use them.
const std::map<std::string, std::map<std::string, std::string>> &known_names() {
    // The table serves twice: it translates names, and its numbers are the only ones these keys
    // accept. NUM_OF_VFS is absent, so it takes any number.
    static const std::map<std::string, std::map<std::string, std::string>> names = {
        {"SRIOV_EN", {{"true", "1"}, {"false", "0"}, {"yes", "1"}, {"no", "0"}}},
        {"LINK_TYPE_P1", {{"ib", "1"}, {"eth", "2"}, {"vpi", "3"}}},
        {"LINK_TYPE_P2", {{"ib", "1"}, {"eth", "2"}, {"vpi", "3"}}},
    };
    return names;
}

// A mapping of keys to single values, in the file's order.
std::vector<std::pair<std::string, std::string>> values_of(const YAML::Node &map,
                                                           const std::string &where) {
    if (!map.IsMap())
        throw YamlFault{where + " is not a mapping of keys to values"};
    std::vector<std::pair<std::string, std::string>> values;
    // keys runs parallel to the map, so i has to advance with each item to keep a key beside its
    // own value.
    const std::vector<std::string> keys = yaml_distinct_keys(map, where, "key");
    size_t i = 0;
    for (const auto &item : map) {
        values.emplace_back(keys[i], yaml_scalar(item.second, where + ": " + clipped(keys[i])));
        ++i;
    }
    return values;
}

// values with each of over's keys set (in place, or added at the end), and
// every key of drop removed.
void lay_over(std::vector<std::pair<std::string, std::string>> &values,
              const std::vector<std::pair<std::string, std::string>> &over,
              const std::vector<std::pair<std::string, std::string>> &drop) {
    // An existing key keeps its position and only its value changes, which preserves the base's
    // order.
    for (const auto &[key, value] : over) {
        bool found = false;
        for (auto &[k, v] : values)
            if (k == key) {
                v = value;
                found = true;
            }
        if (!found)
            values.emplace_back(key, value);
    }
    for (const auto &dropped : drop)
        std::erase_if(values, [&dropped](const auto &kv) { return kv.first == dropped.first; });
}

} // namespace

// The comparison is exact, case included, unlike that of value names in wanted_number().
bool managed_key(const std::string &key) {
    for (const char *k : MANAGED_KEYS)
        if (key == k)
            return true;
    return false;
}

std::string shown_number(const std::string &shown) {
    // The last parenthesis counts, and only digits inside it are taken. For "True(1)" open is 4
    // and the result is "1"; a text such as "A(b)" comes back whole.
    const size_t open = shown.rfind('(');
    if (open != std::string::npos && shown.back() == ')' &&
        number_text(shown.substr(open + 1, shown.size() - open - 2)))
        return shown.substr(open + 1, shown.size() - open - 2);
    return shown;
}

std::optional<std::string> wanted_number(const std::string &key, const std::string &text,
                                         const ConfigValues *shown) {
    const auto names = known_names().find(key);
    if (number_text(text)) {
        // Going through a number drops leading zeros, so "08" becomes "8" and equals the shown
        // form. The nine-digit limit of number_text() keeps std::stol within range.
        std::string number = std::to_string(std::stol(text));
        // A key with named values takes only the numbers they stand for.
        if (names == known_names().end())
            return number;
        for (const auto &[name, n] : names->second)
            if (n == number)
                return number;
        return std::nullopt;
    }
    if (names != known_names().end())
        for (const auto &[name, number] : names->second)
            if (strcasecmp(name.c_str(), text.c_str()) == 0)
                return number;
    // A key outside the managed set: the names its shown values carry.
    if (shown && !managed_key(key))
        for (const std::string &value : {shown->deflt, shown->current, shown->next}) {
            // For a shown "ETH(2)" the part before the parenthesis is "ETH", so a wanted "eth"
            // gives "2". Only names present in the default, current or next value can be found
            // this way.
            const size_t open = value.rfind('(');
            if (open != std::string::npos &&
                strcasecmp(value.substr(0, open).c_str(), text.c_str()) == 0)
                return shown_number(value);
        }
    return std::nullopt;
}

WantedConfig read_wanted_config(const YAML::Node &node, const std::string &where) {
    WantedConfig wanted;
    if (node["config"])
        for (auto &[key, value] : values_of(node["config"], where + ": config")) {
            if (!managed_key(key))
                throw YamlFault{where + ": config: \"" + clipped(key) +
                                "\" is not a managed key (SRIOV_EN, NUM_OF_VFS, LINK_TYPE_P1, "
                                "LINK_TYPE_P2); others go under raw:"};
            // No shown values are needed: only managed keys get this far, and wanted_number() does
            // not consult them for those.
            const std::optional<std::string> number = wanted_number(key, value, nullptr);
            if (!number)
                throw YamlFault{where + ": config: " + key + ": \"" + clipped(value) +
                                "\" is not a value of the key"};
            wanted.config.emplace_back(key, *number);
        }
    if (node["raw"])
        wanted.raw = values_of(node["raw"], where + ": raw");
    // A managed key is allowed under raw: as long as config: does not set it as well.
    for (const auto &[key, value] : wanted.raw)
        for (const auto &[k, v] : wanted.config)
            if (key == k)
                throw YamlFault{where + ": " + key + " under both config: and raw:"};
    return wanted;
}

WantedConfig merged_config(const WantedConfig &base, const WantedConfig &over) {
    WantedConfig merged = base;
    // Each call also drops the keys that over has in the other map. If base has NUM_OF_VFS 8 under
    // config: and over has it as 16 under raw:, the first call removes the 8 and the second adds
    // the 16, so the key never ends up in both.
    lay_over(merged.config, over.config, over.raw);
    lay_over(merged.raw, over.raw, over.config);
    return merged;
}

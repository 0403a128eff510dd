// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/config_reading.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <sys/stat.h>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/pci_address.h"
#include "common/small_file.h"

namespace {

using nlohmann::json;

// mstconfig's key names: letters, digits and underscores.
bool key_name(const std::string &key) {
    return !key.empty() && key.size() <= 64 &&
           key.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") ==
               std::string::npos;
}

// "dddd:bb:dd.f", as runpak-config names a function.
bool function_address(const std::string &text) {
    if (text.size() != 12 || text[4] != ':' || text[7] != ':' || text[10] != '.' ||
        text[11] < '0' || text[11] > '7')
        return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

bool text_field(const json &object, const char *field, std::string *out) {
    auto it = object.find(field);
    if (it == object.end() || !it->is_string())
        return false;
    *out = it->get<std::string>();
    return true;
}

// One entry of "keys"; false with *why.
bool key_reading(const std::string &key, const json &value, ConfigKeyReading *out,
                 std::string *why) {
    out->key = key;
    if (!key_name(key)) {
        *why = "has a key whose name is not mstconfig's";
        return false;
    }
    auto offered = value.is_object() ? value.find("offered") : value.end();
    if (offered == value.end() || !offered->is_boolean()) {
        *why = "has the key " + key + " without offered";
        return false;
    }
    out->offered = offered->get<bool>();
    if (out->offered && !(text_field(value, "default", &out->deflt) &&
                          text_field(value, "current", &out->current) &&
                          text_field(value, "next_boot", &out->next_boot))) {
        *why = "has the key " + key + " offered without default, current and next_boot texts";
        return false;
    }
    return true;
}

bool adapter_reading(const json &a, AdapterConfigReading *out, std::string *why) {
    if (!a.is_object() || !text_field(a, "address", &out->address) ||
        !text_field(a, "psid", &out->psid)) {
        *why = "has an adapter without address and psid texts";
        return false;
    }
    if (!function_address(out->address)) {
        *why = "has an adapter whose address is not a PCI address";
        return false;
    }
    // One adapter has one address in the history, whichever tool named it.
    out->address = runpak_address(out->address);
    const std::pair<const char *, std::string *> optional_texts[] = {{"device", &out->device},
                                                                     {"error", &out->error}};
    for (const auto &[field, value] : optional_texts)
        if (a.contains(field) && !text_field(a, field, value)) {
            *why = std::string("has an adapter whose ") + field + " is not a text";
            return false;
        }
    auto keys = a.find("keys");
    if (keys == a.end() && !out->error.empty())
        return true;
    if (keys == a.end() || !keys->is_object()) {
        *why = "has an adapter without an object of keys";
        return false;
    }
    // The object's own order is by name.
    for (const auto &[key, value] : keys->items()) {
        ConfigKeyReading k;
        if (!key_reading(key, value, &k, why))
            return false;
        out->keys.push_back(k);
    }
    return true;
}

} // namespace

std::optional<ConfigReading> parse_config_reading(const std::string &text, std::string *why) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        *why = "is not JSON";
        return std::nullopt;
    }
    auto adapters = doc.is_object() ? doc.find("adapters") : doc.end();
    if (adapters == doc.end() || !adapters->is_array()) {
        *why = "is not an object with a list of adapters";
        return std::nullopt;
    }
    ConfigReading out;
    if (auto status = doc.find("status"); status != doc.end()) {
        if (!status->is_number_integer()) {
            *why = "has a status that is not a whole number";
            return std::nullopt;
        }
        out.status = status->get<int>();
    }
    std::set<std::string> seen;
    for (const json &a : *adapters) {
        AdapterConfigReading reading;
        if (!adapter_reading(a, &reading, why))
            return std::nullopt;
        if (!seen.insert(reading.address).second) {
            *why = "names the adapter " + reading.address + " twice";
            return std::nullopt;
        }
        out.adapters.push_back(reading);
    }
    return out;
}

const ConfigKeyReading *reading_key(const AdapterConfigReading &adapter, const std::string &key) {
    for (const ConfigKeyReading &k : adapter.keys)
        if (k.key == key)
            return &k;
    return nullptr;
}

std::string config_reading_path(const std::string &report) {
    const std::string suffix = ".xml";
    if (report.size() > suffix.size() &&
        report.compare(report.size() - suffix.size(), suffix.size(), suffix) == 0)
        return report.substr(0, report.size() - suffix.size()) + ".config.json";
    return report + ".config.json";
}

std::optional<ConfigReading> read_config_reading(const std::string &path, std::string *problem) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        *problem = "no configuration reading (no " + path + ")";
        return std::nullopt;
    }
    std::string why;
    const std::optional<std::string> text = read_small_file(path, CONFIG_READING_LIMIT, "it", &why);
    std::optional<ConfigReading> reading;
    if (text && !(reading = parse_config_reading(*text, &why)))
        why = "it " + why;
    if (!reading)
        *problem = "its configuration reading cannot be used: " + why;
    return reading;
}

std::string readings_dir(const std::string &dir, const std::string &db) {
    if (!dir.empty())
        return dir;
    const size_t slash = db.rfind('/');
    return slash == std::string::npos ? "." : db.substr(0, std::max<size_t>(slash, 1));
}

std::string with_domain(const std::string &address) {
    // bus:device.function has one colon; with the domain it has two.
    if (std::count(address.begin(), address.end(), ':') == 1)
        return "0000:" + address;
    return address;
}

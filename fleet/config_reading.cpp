// SPDX-License-Identifier: GPL-2.0-or-later
#include "fleet/config_reading.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "common/clipped.h"
#include "common/small_file.h"

namespace {

using nlohmann::json;

// The member's text; "" when it is missing, false when it is there but no text.
bool text_member(const json &object, const char *name, std::string *text) {
    // A missing member leaves *text as it was, so the result is "" only because the callers pass
    // fields that are still empty.
    const auto it = object.find(name);
    if (it == object.end())
        return true;
    if (!it->is_string())
        return false;
    *text = it->get<std::string>();
    return true;
}

// One adapter of the document; false with *why when it has not the shape
// runpak-config writes.
bool read_adapter(const json &a, ReadAdapter *adapter, std::string *why) {
    // A missing psid, device or error passes as "", but the address must be there and not empty.
    // It is tested last, after text_member has filled it.
    if (!a.is_object() || !text_member(a, "address", &adapter->address) ||
        !text_member(a, "psid", &adapter->psid) || !text_member(a, "device", &adapter->device) ||
        !text_member(a, "error", &adapter->error) || adapter->address.empty()) {
        *why = "an adapter without its address, psid, device and error as texts";
        return false;
    }
    // Missing keys count as none, while keys that are present as null or a list are refused below.
    const json keys = a.value("keys", json::object());
    if (!keys.is_object()) {
        *why = adapter->address + ": keys is not an object";
        return false;
    }
    for (const auto &[name, value] : keys.items()) {
        ReadKey key;
        // The object test must come first, as value() throws on anything else. A missing offered
        // becomes null, which is no boolean, so the plain lookup after this check finds the
        // member.
        if (!value.is_object() || !value.value("offered", json()).is_boolean() ||
            !text_member(value, "current", &key.current) ||
            !text_member(value, "next_boot", &key.next_boot)) {
            *why = adapter->address + ": key " + clipped(name) + " is not as runpak-config shows";
            return false;
        }
        key.offered = value["offered"].get<bool>();
        adapter->keys[name] = key;
    }
    return true;
}

} // namespace

// "r/s1.xml" becomes "r/s1.config.json". A name without the suffix, or one that is nothing but
// ".xml", gets the ending appended whole.
std::string config_reading_path(const std::string &report) {
    const std::string suffix = ".xml";
    if (report.size() > suffix.size() &&
        report.compare(report.size() - suffix.size(), suffix.size(), suffix) == 0)
        return report.substr(0, report.size() - suffix.size()) + ".config.json";
    return report + ".config.json";
}

std::optional<ConfigReading> read_config_reading(const std::string &path, std::string *problem) {
    struct stat st;
    // Only an absent file is reported as no reading; other failures are left to read_small_file to
    // explain. lstat does not follow links, so a link to nowhere counts as present.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) {
        *problem = "no configuration reading (no " + path + ")";
        return std::nullopt;
    }
    std::string why;
    const std::optional<std::string> text =
        read_small_file(path, CONFIG_READING_SIZE_LIMIT, "it", &why);
    // Parsing with exceptions turned off gives a discarded value for bad JSON. Without text, doc
    // is null and the checks below are skipped, which leaves the reader's own why in place.
    const json doc = text ? json::parse(*text, nullptr, false) : json();
    ConfigReading reading;
    if (text && (doc.is_discarded() || !doc.is_object()))
        why = "it is not a JSON object";
    else if (text && (!doc.value("status", json()).is_number_integer() ||
                      !doc.value("adapters", json()).is_array()))
        why = "it has no status and list of adapters";
    else if (text)
        for (const json &a : doc["adapters"]) {
            ReadAdapter adapter;
            // One malformed adapter makes the whole reading unusable, rather than leaving that
            // adapter out.
            if (!read_adapter(a, &adapter, &why))
                break;
            reading.adapters.push_back(std::move(adapter));
        }
    // why is the one mark of failure for all the steps above, and status may be taken from doc
    // only once it is found empty.
    if (!why.empty()) {
        *problem = "its configuration reading cannot be used: " + why;
        return std::nullopt;
    }
    reading.status = doc["status"].get<int>();
    return reading;
}

std::string readings_dir(const std::string &dir, const std::string &db) {
    if (!dir.empty())
        return dir;
    const size_t slash = db.rfind('/');
    // "a/h.db" gives "a" and "h.db" gives ".". For "/h.db" the slash is at 0, and the minimum
    // length of 1 keeps the root "/" instead of an empty path.
    return slash == std::string::npos ? "." : db.substr(0, std::max<size_t>(slash, 1));
}

std::string with_domain(const std::string &address) {
    // bus:device.function has one colon; with the domain it has two.
    if (std::count(address.begin(), address.end(), ':') == 1)
        return "0000:" + address;
    return address;
}

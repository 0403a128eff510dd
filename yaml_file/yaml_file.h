// SPDX-License-Identifier: GPL-2.0-or-later
// Operator files in YAML (the fleet's baseline, runpak-config's desired
// state), read the one careful way: a bounded file, one document, each key
// once in its mapping, hostile values quoted short (clipped()).
#pragma once

#include <initializer_list>
#include <string>
#include <sys/types.h>
#include <vector>

#include <yaml-cpp/yaml.h>

// What is wrong with the file, for the message; thrown by the readers below.
struct YamlFault {
    std::string text;
};

// The one document of the file at path, of at most limit bytes; an empty
// file gives a null node. Throws YamlFault (unreadable or too large, the
// file called name as read_small_file() says; "line N: a second YAML
// document; KIND is one") or YAML::Exception (not YAML).
YAML::Node load_yaml_document(const std::string &path, off_t limit, const std::string &name,
                              const std::string &kind);

// The node's text; throws YamlFault "WHAT is not a single value" when it is none.
std::string yaml_scalar(const YAML::Node &node, const std::string &what);

// The node's line in the file, counted from 1, as text.
std::string yaml_line(const YAML::Node &node);

// The keys of a mapping, each refused when it comes a second time: the
// parser keeps both, and a lookup would see only the first. what names a
// key in the message ("key", "group").
std::vector<std::string> yaml_distinct_keys(const YAML::Node &map, const std::string &where,
                                            const std::string &what);

// Refuses a key of the mapping that is not among keys, or one given twice.
void yaml_only_keys(const YAML::Node &map, std::initializer_list<const char *> keys,
                    const std::string &where);

// Which adapters an entry of a per-adapter list (the baseline, the desired
// state) is for: a PSID, or a PCI device ID with a PSID pattern (fnmatch).
struct YamlAdapter {
    std::string psid;   // the PSID, or its pattern when device is set
    std::string device; // four upper-case hex digits; "" for a PSID entry
};

// The psid and device keys of the entry (a mapping); *where, which names
// the entry in messages, gets " (PSID)" added. Throws YamlFault when psid
// is missing, device is no four hex digits, or a pattern has no device.
YamlAdapter yaml_adapter(const YAML::Node &entry, std::string *where);

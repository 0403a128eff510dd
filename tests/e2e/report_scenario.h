// SPDX-License-Identifier: GPL-2.0-or-later
// Shared pieces of the report modes' end-to-end tests: log searches, report
// texts, and reading a written report back with libxml2.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include "scenario.h"
#include "simulated_server.h"

namespace report_e2e {

using namespace scenario;

// Texts of the log entries with that tag.
inline std::vector<std::string> log_texts(const SimulatedServer &s, const std::string &tag) {
    std::vector<std::string> out;
    for (const LogEntry &e : s.log_entries())
        if (e.tag == tag)
            out.push_back(e.text);
    return out;
}

inline bool logged(const SimulatedServer &s, const std::string &tag, const std::string &text) {
    for (const std::string &t : log_texts(s, tag))
        if (t == text)
            return true;
    return false;
}

// The burn argument list the report-driven update hands the flash tool.
inline std::vector<std::string> silent_burn(const std::string &addr, const std::string &image) {
    return {"mstflint", "-s", "-y", "-d", addr, "-i", "./nic_fw/" + image, "b"};
}

// The burns of a run in the order of their devices: burns run side by side
// (RUNPAK_BURN_JOBS), so the stand-in may see them start in any order.
inline std::vector<std::vector<std::string>> burns_by_device(const SimulatedServer &s) {
    std::vector<std::vector<std::string>> calls = s.burn_calls();
    std::sort(calls.begin(), calls.end());
    return calls;
}

// Entries of the working directory whose name starts with prefix.
inline std::vector<std::string> entries_starting(const SimulatedServer &s,
                                                 const std::string &prefix) {
    std::vector<std::string> out;
    for (const std::string &name : s.list_dir())
        if (name.rfind(prefix, 0) == 0)
            out.push_back(name);
    return out;
}

struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

inline std::vector<xmlNodePtr> element_children(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
    return out;
}

inline std::string value_of(xmlNodePtr node) {
    xmlChar *v = xmlGetProp(node, BAD_CAST "value");
    std::string out = v ? reinterpret_cast<const char *>(v) : "<absent>";
    xmlFree(v);
    return out;
}

// One device of a parsed report: "name=value;" for each of its children in
// document order, and the same for its fw_item.
struct ReportDevice {
    std::string fields;
    std::string fw_item;
};

// Parses the report text: the devices in order. A text that does not parse,
// or whose frame differs from the report's, fails the current test.
inline std::vector<ReportDevice> parse_report(const std::string &text) {
    std::vector<ReportDevice> out;
    Doc doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "report.xml", nullptr, 0));
    if (!doc) {
        ADD_FAILURE() << "report does not parse:\n" << text;
        return out;
    }
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    std::vector<xmlNodePtr> top = element_children(root);
    if (top.size() != 5 || std::string(reinterpret_cast<const char *>(top[4]->name)) != "devices") {
        ADD_FAILURE() << "unexpected report frame:\n" << text;
        return out;
    }
    for (xmlNodePtr device : element_children(top[4])) {
        ReportDevice d;
        for (xmlNodePtr field : element_children(device)) {
            std::string name = reinterpret_cast<const char *>(field->name);
            if (name == "fw_item") {
                for (xmlNodePtr item : element_children(field))
                    d.fw_item += std::string(reinterpret_cast<const char *>(item->name)) + "=" +
                                 value_of(item) + ";";
            } else {
                d.fields += name + "=" + value_of(field) + ";";
            }
        }
        out.push_back(d);
    }
    return out;
}

// The fw_item text for these values.
inline std::string fw_item(const std::string &psid, const std::string &version,
                           const std::string &active, const std::string &action) {
    return "type=ROM;firmware_id=" + psid + ";version=" + version + ";active_version=" + active +
           ";action=" + action + ";duration=210;message=;shared=no;";
}

// The device fields of an adapter() line at addr ("bb:dd.f").
inline std::string device_fields(const std::string &addr, const std::string &product) {
    return "device_id=" + addr +
           ";venid=15B3;devid=1003;subvenid=15B3;subdevid=0050;"
           "macaddress=;product_id=" +
           product + ";busnumber=" + addr.substr(0, 2) + ";devicenumber=" + addr.substr(3, 2) +
           ";funcnumber=" + addr.substr(6) + ";slotnumber=;nictype=MELLANOX;";
}

// A device element as the writer lays it out, for an adapter() at addr
// ("bb:dd.f") with that PSID and recommended action.
inline std::string report_device_at(const std::string &addr, const std::string &psid,
                                    const std::string &action, const std::string &mac = "",
                                    const std::string &version = "2.3.5",
                                    const std::string &active = "2.3.0") {
    auto field = [](const char *name, const std::string &value) {
        return "            <" + std::string(name) + " value=\"" + value + "\"/>\n";
    };
    return "        <device>\n" + field("device_id", addr) + field("venid", "15B3") +
           field("devid", "1003") + field("subvenid", "15B3") + field("subdevid", "0050") +
           field("macaddress", mac) + field("product_id", "Card") +
           field("busnumber", addr.substr(0, 2)) + field("devicenumber", addr.substr(3, 2)) +
           field("funcnumber", addr.substr(6)) + field("slotnumber", "") +
           field("nictype", "MELLANOX") + "            <fw_item>\n" + field("type", "ROM") +
           field("firmware_id", psid) + field("version", version) +
           field("active_version", active) + field("action", action) + field("duration", "210") +
           field("message", "") + field("shared", "no") +
           "            </fw_item>\n        </device>\n";
}

// A whole report around these device elements; encoding as declared.
inline std::string discovery_report(const std::vector<std::string> &devices,
                                    const std::string &encoding = "UTF-8") {
    std::string xml = "<?xml version=\"1.0\" encoding=\"" + encoding +
                      "\"?>\n<tarn_rom_discovery version=\"2.0.0.0\">\n"
                      "    <type value=\"MELLANOX_NIC\"/>\n    <alt_name value=\"Ferrowave\"/>\n"
                      "    <version value=\"1.0.0\"/>\n    <takes_effect value=\"reboot\"/>\n"
                      "    <devices>\n";
    for (const std::string &d : devices)
        xml += d;
    return xml + "    </devices>\n</tarn_rom_discovery>\n";
}

} // namespace report_e2e

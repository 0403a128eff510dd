// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/fw_item.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "inventory/nic_table.h"
#include "report/xml_text.h"
#include "upgrade/version.h"

namespace {

// The one image type an adapter carries; room for more kept by the list.
const char *const IMAGE_TYPE_ROM = "ROM";

VersionTriple installed_triple(const nic_info &nic) {
    return {nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel};
}

VersionTriple catalog_triple(const nic_info &nic, int i) {
    return {nic.uFwROMmaj[i], nic.uFwROMmin[i], nic.uFwROMrel[i]};
}

int catalog_entries(const nic_info &nic) {
    return std::min(std::max(nic.fw_count, 0), MAX_FW_ENTRIES);
}

} // namespace

void write_XML_value_element(xmlTextWriterPtr writer, const char *name, const std::string &value) {
    // A byte XML cannot carry (a PSID as the flash tool printed it may hold
    // any) would stop the document there, and the rest of the report would
    // be lost: it is written as "?" instead.
    bool replaced = false;
    const std::string text = xml_text(value, &replaced);
    if (replaced)
        log_event(LOG_WARNING, format("Report element %s: characters XML cannot hold were "
                                      "written as ?\n",
                                      name));
    // The single calls are not checked: a broken writer makes ending the
    // document fail, and the caller tests that.
    xmlTextWriterStartElement(writer, BAD_CAST name);
    xmlTextWriterWriteAttribute(writer, BAD_CAST "value", BAD_CAST text.c_str());
    xmlTextWriterEndElement(writer);
}

void build_XML_FW_item_version(const std::string &, std::string &pAttribute, unsigned uIdx) {
    std::vector<std::string> rows;
    std::vector<int64_t> keys;
    build_version_table(uIdx, rows, keys);
    sort_fw(uIdx, rows, keys);
    // Without catalog entries there is no available version to name.
    pAttribute = rows.empty() ? std::string() : rows.back();
}

void build_XML_FW_item_active_version(const std::string &, std::string &pAttribute, int IdxNic) {
    const nic_info &nic = g_ninfo[IdxNic];
    pAttribute = version_text(nic.uCurROMmaj, nic.uCurROMmin, nic.uCurROMrel);
}

void recommend_XML_FW_action(const std::string &, std::string &pAttribute, int IdxNic) {
    const nic_info &nic = g_ninfo[IdxNic];
    const VersionTriple installed = installed_triple(nic);
    const int n = catalog_entries(nic);

    // The triples decide, not the keys: a newer entry anywhere beats an
    // equal one, and an equal one beats older ones.
    for (int i = 0; i < n; i++) {
        if (version_newer(catalog_triple(nic, i), installed)) {
            pAttribute = "upgrade";
            return;
        }
    }
    for (int i = 0; i < n; i++) {
        if (version_equal(catalog_triple(nic, i), installed)) {
            pAttribute = "rewrite";
            return;
        }
    }
    pAttribute = n > 0 ? "downgrade" : "Nothing";
}

void write_XML_FW_item(xmlTextWriterPtr *writer, int IdxNic) {
    const nic_info &nic = g_ninfo[IdxNic];
    std::vector<std::string> image_types;
    if (nic.flags & NIC_USABLE)
        image_types.push_back(IMAGE_TYPE_ROM);

    for (const std::string &type : image_types) {
        xmlTextWriterStartElement(*writer, BAD_CAST "fw_item");
        std::string value;
        write_XML_value_element(*writer, "type", type);
        write_XML_value_element(*writer, "firmware_id", text_or_empty(nic.psid));
        build_XML_FW_item_version(type, value, static_cast<unsigned>(IdxNic));
        write_XML_value_element(*writer, "version", value);
        build_XML_FW_item_active_version(type, value, IdxNic);
        write_XML_value_element(*writer, "active_version", value);
        recommend_XML_FW_action(type, value, IdxNic);
        write_XML_value_element(*writer, "action", value);
        write_XML_value_element(*writer, "duration",
                                type.find(IMAGE_TYPE_ROM) != std::string::npos ? "210" : "0");
        write_XML_value_element(*writer, "message", "");
        write_XML_value_element(*writer, "shared", "no");
        xmlTextWriterEndElement(*writer);
    }
}

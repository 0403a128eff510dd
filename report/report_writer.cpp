// SPDX-License-Identifier: GPL-2.0-or-later
#include "report/report_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "cli/flags.h"
#include "common/atomic_file.h"
#include "common/pci_address.h"
#include "inventory/inventory.h"
#include "inventory/nic_table.h"
#include "report/fw_item.h"
#include "report/xml_save.h"

namespace {

// The root first, then the four header elements, each beside its text (the
// root's version attribute, then the header values).
const char *const HEADER_NAMES[5] = {"tarn_rom_discovery", "type", "alt_name", "version",
                                     "takes_effect"};
const char *const HEADER_TEXTS[5] = {"2.0.0.0", "MELLANOX_NIC", "Ferrowave", "1.0.0", "reboot"};

const char *const DEVICE_NAMES[12] = {"device_id",    "venid",      "devid",      "subvenid",
                                      "subdevid",     "macaddress", "product_id", "busnumber",
                                      "devicenumber", "funcnumber", "slotnumber", "nictype"};

struct WriterFree {
    void operator()(xmlTextWriterPtr w) const { xmlFreeTextWriter(w); }
};
struct DocFree {
    void operator()(xmlDocPtr d) const { xmlFreeDoc(d); }
};

std::string hex4(int32_t id) {
    return format("%04X", static_cast<unsigned>(id));
}

std::string device_value(const nic_info &nic, int element) {
    switch (element) {
    case 0:
        return text_or_empty(nic.pinterfacename);
    case 1:
        return hex4(nic.ven_id);
    case 2:
        return hex4(nic.dev_id);
    case 3:
        return hex4(nic.sub_ven_id);
    case 4:
        return hex4(nic.sub_dev_id);
    case 5:
        return text_or_empty(nic.pcurrent_mac);
    case 6:
        return text_or_empty(nic.pxmlName[0]);
    case 7:
        return split_bus_address(nic.pbus_info).bus;
    case 8:
        return split_bus_address(nic.pbus_info).device;
    case 9:
        return split_bus_address(nic.pbus_info).function;
    case 10:
        return text_or_empty(nic.pPort);
    default:
        return "MELLANOX";
    }
}

// Saves doc beside path and renames it over path, so that a failed or
// interrupted run leaves the previous report whole. Logs and returns false on
// failure.
bool save_report(xmlDocPtr doc, const std::string &path) {
    // A report is as readable as any new file; the writer makes the
    // temporary file private, and writes through its descriptor, never
    // reopening it by name, so a link swapped in cannot redirect root's write.
    AtomicFile file(path, std::nullopt);
    std::optional<std::string> text = saved_xml(doc, "UTF-8");
    if (file.ok() && text && file.write(*text) && file.commit())
        return true;
    std::string why = !file.error().empty() ? file.error() : "cannot serialise the report";
    log_event(LOG_ERROR, format("xml_discovery_report: Error saving %s: %s\n",
                                printable(path).c_str(), printable(why).c_str()));
    note_exit_cause("could not write the report " + path + ": " + why);
    return false;
}

std::vector<xmlNodePtr> element_children(xmlNodePtr node) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
    return out;
}

bool named(xmlNodePtr node, const char *name) {
    return xmlStrEqual(node->name, BAD_CAST name);
}

} // namespace

bool report_complete(xmlDocPtr doc, int devices) {
    std::vector<xmlNodePtr> top = element_children(doc ? xmlDocGetRootElement(doc) : nullptr);
    if (top.size() != 5 || !named(top[4], "devices"))
        return false;
    std::vector<xmlNodePtr> list = element_children(top[4]);
    if (list.size() != static_cast<size_t>(devices))
        return false;
    for (xmlNodePtr device : list) {
        // Twelve values and the firmware item with its eight.
        std::vector<xmlNodePtr> fields = element_children(device);
        if (!named(device, "device") || fields.size() != 13 || !named(fields[12], "fw_item") ||
            element_children(fields[12]).size() != 8)
            return false;
    }
    return true;
}

BusParts split_bus_address(const std::optional<std::string> &pbus_info) {
    BusParts parts;
    if (!pbus_info)
        return parts;
    // The domain of a "dddd:bb:dd.f" address is not one of the three parts.
    const std::string text =
        names_domain(*pbus_info) ? pbus_info->substr(pbus_info->find(':') + 1) : *pbus_info;
    size_t colon = text.find(':');
    parts.bus = text.substr(0, colon);
    if (colon == std::string::npos)
        return parts;
    size_t dot = text.find('.', colon + 1);
    parts.device =
        text.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
    if (dot != std::string::npos)
        parts.function = text.substr(dot + 1);
    return parts;
}

void write_XML_start_elements(xmlTextWriterPtr *writer, xmlDocPtr *doc) {
    *writer = xmlNewTextWriterDoc(doc, 0);
    if (*writer == nullptr) {
        log_event(LOG_ERROR, "write_XML_start_elements: Error creating teh xml writer\n");
        return;
    }
    xmlTextWriterSetIndent(*writer, 1);
    xmlTextWriterSetIndentString(*writer, BAD_CAST "    ");
    xmlTextWriterStartDocument(*writer, nullptr, "UTF-8", nullptr);

    xmlTextWriterStartElement(*writer, BAD_CAST HEADER_NAMES[0]);
    xmlTextWriterWriteAttribute(*writer, BAD_CAST "version", BAD_CAST HEADER_TEXTS[0]);
    for (int i = 1; i < 5; i++)
        write_XML_value_element(*writer, HEADER_NAMES[i], HEADER_TEXTS[i]);
    xmlTextWriterStartElement(*writer, BAD_CAST "devices");
}

void write_XML_device_elements(xmlTextWriterPtr *writer, int IdxNic) {
    const nic_info &nic = g_ninfo[IdxNic];
    xmlTextWriterStartElement(*writer, BAD_CAST "device");
    for (int i = 0; i < 12; i++)
        write_XML_value_element(*writer, DEVICE_NAMES[i], device_value(nic, i));
    write_XML_FW_item(writer, IdxNic);
    xmlTextWriterEndElement(*writer);
}

int xml_discovery_report() {
    xmlTextWriterPtr raw_writer = nullptr;
    xmlDocPtr raw_doc = nullptr;
    write_XML_start_elements(&raw_writer, &raw_doc);
    std::unique_ptr<xmlDoc, DocFree> doc(raw_doc);
    std::unique_ptr<xmlTextWriter, WriterFree> writer(raw_writer);

    int written = 0;
    if (writer) {
        int records = std::min<int>(g_nNics, static_cast<int>(g_ninfo.size()));
        for (int i = 0; i < records; i++) {
            if (g_ninfo[i].flags & NIC_USABLE) {
                write_XML_device_elements(&raw_writer, i);
                written++;
            }
        }
    }

    // A missing writer fails here just as a broken one does.
    if (!writer || xmlTextWriterEndDocument(writer.get()) < 0) {
        log_event(LOG_ERROR, "Error at XmlTextWriterEndDocument\n");
        return 1;
    }
    writer.reset();
    // The writer feeds a parser that builds the tree; text it refuses ends
    // the tree there without failing the writer, and a report without the
    // later devices must not stand in for the whole.
    if (!report_complete(doc.get(), written)) {
        log_event(LOG_ERROR,
                  format("xml_discovery_report: The report for %s came out incomplete; not saved\n",
                         g_XMLDiscoveryReport.c_str()));
        return 1;
    }
    return save_report(doc.get(), g_XMLDiscoveryReport) ? 0 : 1;
}

int discover_HW() {
    open_event_log();
    int rc = build_NIC_list();
    // Vendor ports left out for want of room make the report incomplete.
    if (g_nMellanoxPorts == 0 && g_nLeftOutPorts == 0) {
        log_event(LOG_WARNING, "No Mellanox NICs discovered\n");
        note_exit_cause("no Mellanox adapter found");
        return 1;
    }
    if (rc != 0)
        return 2;
    // A report that could not be written is a failed run: the caller must
    // not take the old file (or none) for this server's report.
    int written = xml_discovery_report() == 0 ? 0 : 2;
    // A report without an adapter that could not be queried or examined is
    // incomplete: the caller must not take it for the whole server.
    if (g_nLeftOutPorts > 0)
        note_exit_cause("Mellanox adapters beyond the table's room were not examined");
    return g_nLeftOutPorts > 0 || g_nUnqueriedPorts > 0 ? 2 : written;
}

// SPDX-License-Identifier: GPL-2.0-or-later
#include "inventory/catalog.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <libxml/xmlreader.h>

#include "cli/console.h"
#include "cli/event_log.h"
#include "cli/exit_cause.h"
#include "common/strict_modes.h"

const char *const g_XMLFwFile = "nic_fw/NICFWData.xml";
const char *const g_XMLNicName = "name";
const char *const g_XMLVenId = "venid";
const char *const g_XMLDevId = "devid";
const char *const g_XMLSubVenId = "subvenid";
const char *const g_XMLPSID = "PSID";
const char *const g_XMLSubDevId = "subdevid";
const char *const g_XMLrom = "rom";
const char *const g_XMLFwImage = "fwFile";

namespace {

struct ReaderFree {
    void operator()(xmlTextReader *r) const { xmlFreeTextReader(r); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderFree>;

// The catalog's attribute names as the reader's dictionary holds them, by
// CatalogAttribute. The reader keeps each element and attribute name of the
// document once in that dictionary and hands out that copy, so an attribute
// is one of these exactly when its name is the same pointer: one comparison
// instead of a string comparison per name tried, for every attribute of the
// catalog.
using InternedNames = std::array<const xmlChar *, CATALOG_ATTRIBUTES>;

// False when the dictionary could not take a name (out of memory).
bool intern_names(xmlTextReaderPtr reader, InternedNames &names) {
    for (size_t i = 0; i < names.size(); i++) {
        const char *text = catalog_attribute_name(static_cast<CatalogAttribute>(i));
        names[i] = xmlTextReaderConstString(reader, reinterpret_cast<const xmlChar *>(text));
        if (!names[i])
            return false;
    }
    return true;
}

bool named(const xmlChar *name, const InternedNames &names, CatalogAttribute a) {
    return name == names[static_cast<size_t>(a)];
}

enum class Next { Attribute, Node };

// Acts on one attribute of the current element; says whether to read its
// remaining attributes. own_entry: this element's "subdevid" has appended
// an entry.
Next take_attribute(xmlTextReaderPtr reader, const InternedNames &names, XMLFW_INFO &scratch,
                    CatalogReading &reading, bool &own_entry) {
    const xmlChar *name = xmlTextReaderConstName(reader);
    // The value is fetched only where it is used (not for the subsystem IDs),
    // and assigned in place, so the scratch texts keep their room from element
    // to element.
    auto value = [reader] {
        const xmlChar *raw = xmlTextReaderConstValue(reader);
        return raw ? reinterpret_cast<const char *>(raw) : "";
    };
    auto take = [&reading](CatalogAttribute a, Text &field, std::string_view text) {
        field = text;
        reading.taken(a, *field);
    };
    if (named(name, names, CatalogAttribute::name)) {
        take(CatalogAttribute::name, scratch.pxmlName, value());
    } else if (named(name, names, CatalogAttribute::venid)) {
        take(CatalogAttribute::venid, scratch.pxmlVenId, value());
    } else if (named(name, names, CatalogAttribute::devid)) {
        take(CatalogAttribute::devid, scratch.pxmlDevId, value());
    } else if (named(name, names, CatalogAttribute::subvenid)) {
        take(CatalogAttribute::subvenid, scratch.pxmlSubVenId, sub_ven_id_new);
    } else if (named(name, names, CatalogAttribute::PSID)) {
        take(CatalogAttribute::PSID, scratch.pxmlPSID, value());
    } else if (named(name, names, CatalogAttribute::subdevid)) {
        take(CatalogAttribute::subdevid, scratch.pxmlSubDevId, sub_dev_id_new);
        if (reading.identity(scratch) != CatalogEntryOutcome::Appended)
            return Next::Node;
        own_entry = true;
    } else if (named(name, names, CatalogAttribute::rom)) {
        reading.land(CatalogAttribute::rom, value(), own_entry);
    } else if (named(name, names, CatalogAttribute::fwFile)) {
        reading.land(CatalogAttribute::fwFile, value(), own_entry);
    } else {
        reading.passed_over(name ? reinterpret_cast<const char *>(name) : "");
    }
    return Next::Attribute;
}

// The line a node was parsed at; past line 65534 libxml2 keeps it for text
// nodes only, and only with XML_PARSE_BIG_LINES.
long node_line(xmlTextReaderPtr reader) {
    xmlNodePtr node = xmlTextReaderCurrentNode(reader);
    if (!node)
        return 0;
    if (node->type == XML_TEXT_NODE && node->line == 65535 && node->psvi)
        return static_cast<long>(reinterpret_cast<intptr_t>(node->psvi));
    return xmlGetLineNo(node);
}

bool text_node(int type) {
    return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
           type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

// The program's read for one adapter: the entries of its identity, into the
// caller's array as far as it has room.
class AdapterReading final : public CatalogReading {
  public:
    AdapterReading(const std::string &pciIdString, std::vector<XMLFW_INFO> &entries, int &fw_count)
        : pciIdString_(pciIdString), entries_(entries), fw_count_(fw_count) {}

    CatalogEntryOutcome identity(const XMLFW_INFO &scratch) override {
        if (!catalog_identity_matches(scratch, pciIdString_))
            return CatalogEntryOutcome::NoMatch;
        if (fw_count_ < 0 || static_cast<size_t>(fw_count_) >= entries_.size()) {
            // No room: drop the match with its rom and fwFile.
            dropped_++;
            return CatalogEntryOutcome::NoRoom;
        }
        XMLFW_INFO &entry = entries_[static_cast<size_t>(fw_count_)];
        entry.pxmlVenId = scratch.pxmlVenId;
        entry.pxmlDevId = scratch.pxmlDevId;
        entry.pxmlSubVenId = scratch.pxmlSubVenId;
        entry.pxmlPSID = scratch.pxmlPSID;
        entry.pxmlSubDevId = scratch.pxmlSubDevId;
        entry.pxmlName = scratch.pxmlName;
        fw_count_++;
        return CatalogEntryOutcome::Appended;
    }

    // One read has one newest entry, whether or not it is this element's.
    void land(CatalogAttribute a, const char *value, bool) override {
        if (fw_count_ <= 0 || static_cast<size_t>(fw_count_) > entries_.size())
            return;
        XMLFW_INFO &newest = entries_[static_cast<size_t>(fw_count_) - 1];
        (a == CatalogAttribute::rom ? newest.pxmlRom : newest.pxmlFwImage) = value;
    }

    int dropped() const { return dropped_; }

  private:
    const std::string &pciIdString_;
    std::vector<XMLFW_INFO> &entries_;
    int &fw_count_;
    int dropped_ = 0;
};

} // namespace

const char *catalog_attribute_name(CatalogAttribute a) {
    switch (a) {
    case CatalogAttribute::name:
        return g_XMLNicName;
    case CatalogAttribute::venid:
        return g_XMLVenId;
    case CatalogAttribute::devid:
        return g_XMLDevId;
    case CatalogAttribute::subvenid:
        return g_XMLSubVenId;
    case CatalogAttribute::PSID:
        return g_XMLPSID;
    case CatalogAttribute::subdevid:
        return g_XMLSubDevId;
    case CatalogAttribute::rom:
        return g_XMLrom;
    case CatalogAttribute::fwFile:
        return g_XMLFwImage;
    }
    return "";
}

// Compared piece by piece in place, since this runs for every element of the
// catalog.
bool catalog_identity_matches(const XMLFW_INFO &scratch, std::string_view adapter) {
    if (!scratch.pxmlPSID)
        return false;
    for (const Text *part :
         {&scratch.pxmlVenId, &scratch.pxmlDevId, &scratch.pxmlSubVenId, &scratch.pxmlSubDevId}) {
        if (!*part)
            return false;
        const std::string &text = **part;
        // A text shorter than four characters is padded with blanks in front.
        size_t blanks = text.size() < 4 ? 4 - text.size() : 0;
        size_t width = blanks + text.size();
        if (adapter.size() <= width || adapter[width] != '-' ||
            adapter.compare(blanks, text.size(), text) != 0)
            return false;
        for (size_t i = 0; i < blanks; i++)
            if (adapter[i] != ' ')
                return false;
        adapter.remove_prefix(width + 1);
    }
    return adapter == *scratch.pxmlPSID;
}

std::string adapter_identity(int ven, int dev, int sub_ven, int sub_dev, const std::string &psid) {
    return format("%04X-%04X-%04X-%04X-", ven, dev, sub_ven, sub_dev) + psid;
}

int read_catalog(const char *path, CatalogReading &reading) {
    xmlCheckVersion(20623);
    const bool positions = reading.wants_positions();
    // A directory in the catalog's place cannot be read as one: the parser
    // would only fail on it later, as on a broken catalog.
    // A catalog another user can change names what root burns: refused
    // as one that cannot be opened.
    // It is read by the name that was judged.
    std::error_code ec;
    const TrustedPath checked = check_for_root(path);
    Reader reader(
        std::filesystem::is_directory(path, ec) || !checked.trusted
            ? nullptr
            : xmlReaderForFile(checked.use.c_str(), nullptr, positions ? XML_PARSE_BIG_LINES : 0));
    // Without room for the names the reader could not go on either.
    InternedNames names{};
    if (!reader || !intern_names(reader.get(), names))
        return CATALOG_UNREADABLE;
    // One scratch record for the whole read: an attribute an element lacks
    // keeps the value of the last element that had it.
    XMLFW_INFO scratch;
    long text_line = 0; // line of the text just before the node, 0 when none
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
        int count = xmlTextReaderAttributeCount(reader.get());
        if (count <= 0) {
            if (positions)
                text_line =
                    text_node(xmlTextReaderNodeType(reader.get())) ? node_line(reader.get()) : 0;
            continue;
        }
        if (positions) {
            // White space before an element ends at its "<"; the element's own
            // line is where its start tag ends.
            reading.element(text_line > 0 ? text_line : node_line(reader.get()));
            text_line = 0;
        } else {
            reading.element(0);
        }
        bool own_entry = false;
        int i = 0;
        while (i < count) {
            i++;
            if (xmlTextReaderMoveToNextAttribute(reader.get()) != 1)
                continue;
            if (take_attribute(reader.get(), names, scratch, reading, own_entry) == Next::Node)
                break;
        }
        if (positions)
            for (; i < count; i++)
                if (xmlTextReaderMoveToNextAttribute(reader.get()) == 1) {
                    const xmlChar *name = xmlTextReaderConstName(reader.get());
                    const xmlChar *value = xmlTextReaderConstValue(reader.get());
                    reading.unread(name ? reinterpret_cast<const char *>(name) : "",
                                   value ? reinterpret_cast<const char *>(value) : "");
                }
        reading.element_end();
    }
    if (ret < 0) {
        const xmlError *error = xmlGetLastError();
        std::string message = error && error->message ? error->message : "parse error";
        while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
            message.pop_back();
        reading.parse_error(error ? error->line : 0, error ? error->int2 : 0, message);
    }
    reader.reset();
    xmlCleanupParser();
    return ret < 0 ? CATALOG_PARSE_ERROR : CATALOG_READ_END;
}

int read_NIC_FW_xml_file(const std::string &pciIdString, std::vector<XMLFW_INFO> &pXmlFwInfo,
                         int *dropped_matches) {
    int &fw_count = g_ninfo[static_cast<size_t>(nic_count)].fw_count;
    AdapterReading reading(pciIdString, pXmlFwInfo, fw_count);
    int ret = read_catalog(g_XMLFwFile, reading);
    if (ret == CATALOG_UNREADABLE) {
        log_event(LOG_ERROR, format("Unable to open %s\n", g_XMLFwFile));
        exit_with_cause(1, std::string("cannot open the catalog ") + g_XMLFwFile);
    }
    if (ret == CATALOG_PARSE_ERROR)
        log_event(LOG_ERROR, format("Error while parsing %s; entries after the error are ignored\n",
                                    g_XMLFwFile));
    if (dropped_matches)
        *dropped_matches = reading.dropped();
    return fw_count != 0 ? 1 : 0;
}

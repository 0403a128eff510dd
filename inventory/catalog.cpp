#include "inventory/catalog.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <libxml/xmlreader.h>

#include "cli/console.h"
#include "cli/event_log.h"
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

// Whether the catalog side's identity, "%4s-%4s-%4s-%4s-%s" of the scratch
// texts, equals the adapter's. Compared piece by piece in place, since this
// runs for every element of the catalog; false while an element has not given
// the parts yet.
bool identity_matches(const XMLFW_INFO &scratch, std::string_view adapter) {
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

bool named(const xmlChar *name, const char *wanted) {
    // Each attribute is tried against the names in turn; most of the tries
    // fail on the first character, so they are spared the call.
    return name && name[0] == static_cast<xmlChar>(wanted[0]) &&
           xmlStrcmp(name, reinterpret_cast<const xmlChar *>(wanted)) == 0;
}

enum class Next { Attribute, Node };

// Acts on one attribute of the current element; says whether to read its
// remaining attributes.
Next take_attribute(xmlTextReaderPtr reader, const std::string &pciIdString, XMLFW_INFO &scratch,
                    std::vector<XMLFW_INFO> &entries, int &fw_count, int &dropped) {
    const xmlChar *name = xmlTextReaderConstName(reader);
    // The value is fetched only where it is used (not for the subsystem IDs),
    // and assigned in place, so the scratch texts keep their room from element
    // to element.
    auto value = [reader] {
        const xmlChar *raw = xmlTextReaderConstValue(reader);
        return raw ? reinterpret_cast<const char *>(raw) : "";
    };
    if (named(name, g_XMLNicName)) {
        scratch.pxmlName = value();
    } else if (named(name, g_XMLVenId)) {
        scratch.pxmlVenId = value();
    } else if (named(name, g_XMLDevId)) {
        scratch.pxmlDevId = value();
    } else if (named(name, g_XMLSubVenId)) {
        scratch.pxmlSubVenId = sub_ven_id_new;
    } else if (named(name, g_XMLPSID)) {
        scratch.pxmlPSID = value();
    } else if (named(name, g_XMLSubDevId)) {
        scratch.pxmlSubDevId = sub_dev_id_new;
        if (!identity_matches(scratch, pciIdString))
            return Next::Node;
        if (fw_count < 0 || static_cast<size_t>(fw_count) >= entries.size()) {
            // No room: drop the match with its rom and fwFile.
            dropped++;
            return Next::Node;
        }
        XMLFW_INFO &entry = entries[static_cast<size_t>(fw_count)];
        entry.pxmlVenId = scratch.pxmlVenId;
        entry.pxmlDevId = scratch.pxmlDevId;
        entry.pxmlSubVenId = scratch.pxmlSubVenId;
        entry.pxmlPSID = scratch.pxmlPSID;
        entry.pxmlSubDevId = scratch.pxmlSubDevId;
        entry.pxmlName = scratch.pxmlName;
        fw_count++;
    } else if (named(name, g_XMLrom)) {
        if (fw_count > 0)
            entries[static_cast<size_t>(fw_count) - 1].pxmlRom = value();
    } else if (named(name, g_XMLFwImage)) {
        if (fw_count > 0)
            entries[static_cast<size_t>(fw_count) - 1].pxmlFwImage = value();
    }
    return Next::Attribute;
}

} // namespace

std::string adapter_identity(int ven, int dev, int sub_ven, int sub_dev, const std::string &psid) {
    return format("%04X-%04X-%04X-%04X-", ven, dev, sub_ven, sub_dev) + psid;
}

int read_NIC_FW_xml_file(const std::string &pciIdString, std::vector<XMLFW_INFO> &pXmlFwInfo,
                         int *dropped_matches) {
    xmlCheckVersion(20623);
    // A directory in the catalog's place cannot be read as one: the parser
    // would only fail on it later, as on a broken catalog.
    // A catalog another user can change names what root burns: refused
    // as one that cannot be opened.
    std::error_code ec;
    Reader reader(std::filesystem::is_directory(g_XMLFwFile, ec) || !root_may_use(g_XMLFwFile)
                      ? nullptr
                      : xmlReaderForFile(g_XMLFwFile, nullptr, 0));
    if (!reader) {
        log_event(LOG_ERROR, format("Unable to open %s\n", g_XMLFwFile));
        fflush(stdout);
        exit(1);
    }
    int &fw_count = g_ninfo[static_cast<size_t>(nic_count)].fw_count;
    // One scratch record for the whole read: an attribute an element lacks
    // keeps the value of the last element that had it.
    XMLFW_INFO scratch;
    int dropped = 0;
    int ret;
    while ((ret = xmlTextReaderRead(reader.get())) == 1) {
        int count = xmlTextReaderAttributeCount(reader.get());
        for (int i = 0; i < count; i++) {
            if (xmlTextReaderMoveToNextAttribute(reader.get()) != 1)
                continue;
            if (take_attribute(reader.get(), pciIdString, scratch, pXmlFwInfo, fw_count, dropped) ==
                Next::Node)
                break;
        }
    }
    if (ret < 0)
        log_event(LOG_ERROR, format("Error while parsing %s; entries after the error are ignored\n",
                                    g_XMLFwFile));
    reader.reset();
    xmlCleanupParser();
    if (dropped_matches)
        *dropped_matches = dropped;
    return fw_count != 0 ? 1 : 0;
}

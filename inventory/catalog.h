// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware catalog "nic_fw/NICFWData.xml".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/nic_table.h"

extern const char *const g_XMLFwFile; // "nic_fw/NICFWData.xml"
extern const char *const g_XMLNicName;
extern const char *const g_XMLVenId;
extern const char *const g_XMLDevId;
extern const char *const g_XMLSubVenId;
extern const char *const g_XMLPSID;
extern const char *const g_XMLSubDevId;
extern const char *const g_XMLrom;
extern const char *const g_XMLFwImage;

// The catalog attributes the reader acts on, in the order it tries them.
enum class CatalogAttribute { name, venid, devid, subvenid, PSID, subdevid, rom, fwFile };
inline constexpr int CATALOG_ATTRIBUTES = 8;

// The attribute's name as the catalog spells it ("fwFile" for fwFile).
const char *catalog_attribute_name(CatalogAttribute a);

// Where the element's entry went when "subdevid" built its identity.
enum class CatalogEntryOutcome {
    Appended, // the rest of the element is read; rom and fwFile after it land on this entry
    NoMatch,  // not this read's identity: the rest of the element is left unread
    NoRoom,   // this read's identity, but no room left: dropped, the rest left unread
};

// One read of the catalog: told every decision the reader takes, in document
// order, and asked the two things a read decides for itself (whether an
// identity is one of its own, and where a version or image name lands). The
// program's read for one adapter is one; the catalog checker, which follows
// every identity at once, is another.
class CatalogReading {
  public:
    virtual ~CatalogReading() = default;
    // Whether the element() lines are wanted (they cost a little per node),
    // and whether the attributes left unread are to be shown to unread().
    virtual bool wants_positions() const { return false; }
    // An element that carries attributes begins; its line when positions are
    // wanted (the line of its "<" when white space precedes it, else the line
    // where its start tag ends), otherwise 0.
    virtual void element(long line) { (void)line; }
    // The element's attributes are done with.
    virtual void element_end() {}
    // Attribute a was taken into the scratch record, which now holds value
    // (for "subvenid" and "subdevid" the adapter's own text, not the catalog's).
    virtual void taken(CatalogAttribute a, const std::string &value) {
        (void)a;
        (void)value;
    }
    // An attribute of another name, which the reader passes over.
    virtual void passed_over(const char *name) { (void)name; }
    // "subdevid": the scratch record as it stands is the element's identity.
    virtual CatalogEntryOutcome identity(const XMLFW_INFO &scratch) = 0;
    // "rom" or "fwFile" with its value: own_entry when it follows the "subdevid"
    // that appended this element's entry; otherwise it goes to the newest entry
    // appended so far in this read, if there is one.
    virtual void land(CatalogAttribute a, const char *value, bool own_entry) = 0;
    // With positions wanted: an attribute the reader left unread because the
    // element's identity was not appended.
    virtual void unread(const char *name, const char *value) {
        (void)name;
        (void)value;
    }
    // The document is not well-formed there; nothing after it is read.
    virtual void parse_error(long line, int column, const std::string &message) {
        (void)line;
        (void)column;
        (void)message;
    }
};

inline constexpr int CATALOG_READ_END = 0;     // read to the end of the document
inline constexpr int CATALOG_PARSE_ERROR = -1; // stopped at a parse error
inline constexpr int CATALOG_UNREADABLE = -2;  // cannot be opened; nothing told

// Reads the catalog at path once, in document order, and tells reading each
// decision. Returns one of the three codes above.
int read_catalog(const char *path, CatalogReading &reading);

// Whether the scratch record's identity, "%4s-%4s-%4s-%4s-%s" of its texts,
// equals the adapter identity string; false while a part is absent.
bool catalog_identity_matches(const XMLFW_INFO &scratch, std::string_view adapter);

// Reads the whole catalog and appends to pXmlFwInfo (from index
// g_ninfo[nic_count].fw_count, at most pXmlFwInfo.size() entries) every
// element whose identity equals pciIdString; counts that fw_count up.
// Matches beyond the room are dropped and counted in *dropped_matches.
// Returns 1 when fw_count is not 0 afterwards, else 0. A catalog that cannot
// be opened is logged and ends the process with status 1.
int read_NIC_FW_xml_file(const std::string &pciIdString, std::vector<XMLFW_INFO> &pXmlFwInfo,
                         int *dropped_matches = nullptr);

// The identity "%04X-%04X-%04X-%04X-%s" by which catalog entries are matched.
std::string adapter_identity(int ven, int dev, int sub_ven, int sub_dev, const std::string &psid);

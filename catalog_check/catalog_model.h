// The catalog as the program reads it, for every adapter identity at once:
// which elements become entries, what each entry ends up holding, and what
// is wrong with them. Built from the decisions the catalog reader reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "catalog_check/findings.h"
#include "inventory/nic_table.h"

// One element that carries catalog attributes, in document order.
struct CatalogElement {
    long line = 0;
    // The identity texts as the element's "subdevid" found them (nullopt: not
    // given by this element or an earlier one); all absent without subdevid.
    Text venid, devid, psid;
    bool has_subdevid = false;
    int entry = -1; // index into CatalogModel::entries, -1 when not an entry
    // What the element shows: its entry's final version and image name, or
    // for an element that is no entry, the values it gives itself.
    Text rom, fwFile;
};

// An entry the program keeps: an element appended for its identity.
struct CatalogEntry {
    size_t element = 0; // index into CatalogModel::elements
    int identity = 0;   // index into CatalogModel::identities
    Text name;          // product name copied from the scratch record
    Text rom, fwFile;   // final values, after every later element had its say
    long rom_line = 0, fwFile_line = 0; // lines of the elements that gave them
};

// Every entry that answers to one adapter identity.
struct CatalogIdentity {
    std::string key;   // the adapter identity string with subsystem IDs 0000
    std::string label; // "VENID-DEVID-PSID"
    std::string venid, devid, psid;
    std::vector<int> entries; // kept entries, in catalog order
    int dropped = 0;          // further elements, beyond the room of a read
};

struct CatalogParseError {
    long line = 0;
    int column = 0;
    std::string message;
};

struct CatalogModel {
    std::string path;
    bool readable = false;
    std::string unreadable_reason; // when not readable
    std::vector<CatalogElement> elements;
    std::vector<CatalogEntry> entries;
    std::vector<CatalogIdentity> identities;
    std::optional<CatalogParseError> parse_error;
    std::vector<Finding> findings; // by line, in the order found within a line
    int errors = 0;
    int warnings = 0;
};

// The adapter identity key of VEN, DEV and PSID, as CatalogIdentity::key.
std::string identity_key(int ven, int dev, const std::string &psid);

// Reads the catalog at path through the program's reader and judges it.
// Image names are looked up in the catalog's own directory.
CatalogModel check_catalog(const std::string &path);

// The identity's index in model.identities, or -1.
int find_identity(const CatalogModel &model, const std::string &key);

// Status for the check: 3 not readable, 2 errors, 1 warnings only, 0 clean.
int check_status(const CatalogModel &model);

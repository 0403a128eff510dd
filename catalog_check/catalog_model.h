// The catalog as the program reads it, for every adapter identity at once:
// which elements become entries, what each entry ends up holding, and what
// is wrong with them. Built from the decisions the catalog reader reports.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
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
    // For an element that is no entry, the values it gives itself; an entry's
    // are in CatalogModel::entries (see element_rom()).
    Text rom, fwFile;
};

// An entry the program keeps: an element appended for its identity.
struct CatalogEntry {
    size_t element = 0;                 // index into CatalogModel::elements
    int identity = 0;                   // index into CatalogModel::identities
    Text name;                          // product name copied from the scratch record
    Text rom, fwFile;                   // final values, after every later element had its say
    long rom_line = 0, fwFile_line = 0; // lines of the elements that gave them
};

// Every entry that answers to one adapter identity.
struct CatalogIdentity {
    std::string venid, devid, psid;
    // "VENID-DEVID-PSID"
    std::string label() const { return venid + "-" + devid + "-" + psid; }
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
    // Deques: a large catalog grows them without moving what is there.
    std::deque<CatalogElement> elements;
    std::deque<CatalogEntry> entries;
    std::deque<CatalogIdentity> identities;
    std::optional<CatalogParseError> parse_error;
    std::vector<Finding> findings; // by line, in the order found within a line
    int errors = 0;
    int warnings = 0;
};

// The adapter identity string of VEN, DEV and PSID with subsystem IDs 0000:
// the key of identity_index().
std::string identity_key(int ven, int dev, const std::string &psid);

// Reads the catalog at path through the program's reader and judges it.
// Image names are looked up in the catalog's own directory.
CatalogModel check_catalog(const std::string &path);

// The model's identities by identity_key(): index into model.identities.
std::unordered_map<std::string, int> identity_index(const CatalogModel &model);

// What an element shows: its entry's final version or image name, or for an
// element that is no entry, the one it gives itself.
const Text &element_rom(const CatalogModel &model, const CatalogElement &e);
const Text &element_fwFile(const CatalogModel &model, const CatalogElement &e);

// Status for the check: 3 not readable, 2 errors, 1 warnings only, 0 clean.
int check_status(const CatalogModel &model);

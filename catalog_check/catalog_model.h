// SPDX-License-Identifier: GPL-2.0-or-later
// The catalog as the program reads it, for every adapter identity at once:
// which elements become entries, what each entry ends up holding, and what
// is wrong with them. Built from the decisions the catalog reader reports.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalog_check/findings.h"
#include "catalog_check/huge_pages.h"
#include "catalog_check/text_pool.h"
#include "inventory/nic_table.h"

// One element that carries catalog attributes, in document order. What it
// shows is in element_texts().
struct CatalogElement {
    long line = 0;
    int entry = -1; // index into CatalogModel::entries, -1 when not an entry
    int own = -1;   // for one that is not, index into CatalogModel::own_texts, -1: none
    bool has_subdevid = false;
};

// What an element shows.
struct ElementTexts {
    // The identity texts as the element's "subdevid" found them (none: not
    // given by this element or an earlier one); all none without subdevid.
    PooledText venid, devid, psid;
    // An entry's final version and image name; for an element that is no
    // entry, the values it gives itself.
    PooledText rom, fwFile;
};

// An entry the program keeps: an element appended for its identity.
struct CatalogEntry {
    size_t element = 0;                 // index into CatalogModel::elements
    int identity = 0;                   // index into CatalogModel::identities
    PooledText rom, fwFile;             // final values, after every later element had its say
    long rom_line = 0, fwFile_line = 0; // lines of the elements that gave them
};

// Every entry that answers to one adapter identity.
struct CatalogIdentity {
    std::string_view venid, devid, psid; // in the model's texts
    // "VENID-DEVID-PSID"
    std::string label() const;
    std::span<const int> entries; // kept entries, in catalog order
    int dropped = 0;              // further elements, beyond the room of a read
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
    TextPool texts;                // every text of the lists below
    LargeArray<CatalogElement> elements;
    std::vector<ElementTexts> own_texts; // of the elements that are no entries
    LargeArray<CatalogEntry> entries;
    LargeArray<CatalogIdentity> identities;
    LargeArray<int> entries_by_identity; // what the identities' entries view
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

// The adapter identity string of an adapter that answers to id, with these
// subsystem IDs.
std::string adapter_identity_of(const CatalogIdentity &id, int sub_ven = 0, int sub_dev = 0);

// The model's identities by identity_key(): index into model.identities.
std::unordered_map<std::string, int> identity_index(const CatalogModel &model);

// What an element shows: an entry's identity and its final version and image
// name; for an element that is no entry, what it found and gave itself.
ElementTexts element_texts(const CatalogModel &model, const CatalogElement &e);

// Status for the check: 3 not readable, 2 errors, 1 warnings only, 0 clean.
int check_status(const CatalogModel &model);

// SPDX-License-Identifier: GPL-2.0-or-later
// The -d run mode: the XML discovery report.
#pragma once

#include <optional>
#include <string>

#include <libxml/tree.h>
#include <libxml/xmlwriter.h>

// Returns 0 when the report was written, 1 when no vendor adapter was found,
// 2 when none could be queried or the report could not be written.
int discover_HW();

// Writes and saves the report for the current table. Returns 0 on success,
// non-zero after logging an error (the previous report is then left intact).
int xml_discovery_report();

// Creates the document and its writer, writes the header and opens devices.
void write_XML_start_elements(xmlTextWriterPtr *writer, xmlDocPtr *doc);

// True when doc holds the root, the four header elements and `devices` with
// exactly that many complete device elements (twelve values and a firmware
// item of eight).
bool report_complete(xmlDocPtr doc, int devices);

// Writes the complete device element of record IdxNic.
void write_XML_device_elements(xmlTextWriterPtr *writer, int IdxNic);

// The bus, device and function parts of a "bb:dd.f" address as the report
// writes them: text before the first ":", then up to the next ".", then the
// rest; a "dddd:bb:dd.f" address gives the same parts, without the domain.
// An absent address or a missing part gives empty texts.
struct BusParts {
    std::string bus;
    std::string device;
    std::string function;
};
BusParts split_bus_address(const std::optional<std::string> &pbus_info);

// The -d run mode: the XML discovery report.
#pragma once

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

// Writes the complete device element of record IdxNic.
void write_XML_device_elements(xmlTextWriterPtr *writer, int IdxNic);

// SPDX-License-Identifier: GPL-2.0-or-later
// The -u run mode: read a discovery report back and burn what it recommends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <libxml/xmlreader.h>

#include "inventory/nic_table.h"

// Reads g_XMLDiscoveryReport and burns the devices whose action asks for it.
// Returns 2 when the report cannot be read, an image cannot be resolved, any
// burn failed, every device failed (no catalog match, unusable address, its
// own burn) or an interrupt arrived during a burn (the later devices are
// then left alone); otherwise 0.
int read_discovery_report();

// Devices a report may hold: far more than a server has adapters (the
// inventory takes 100), few enough that their records fit in memory.
inline constexpr int MAX_REPORT_DEVICES = 1000;

// The two passes over the report at path: counts the device elements into
// *deviceCnt, then sizes g_ninfo and firmware_id to it and fills them. Returns
// 0, or 2 after logging when the file cannot be opened, is not well-formed
// (the table may then be partly filled; nothing may be burnt from it) or
// holds more than MAX_REPORT_DEVICES devices (no table is made).
int load_discovery_report(const std::string &path, int *deviceCnt);

// Adds 1 to deviceCnt when the node is the start of a device element.
void read_num_device_elements(xmlTextReaderPtr reader, int *deviceCnt);

// Stores the node's data into pCurNinfo; advances *Idx at a device end tag.
void process_node(xmlTextReaderPtr reader, nic_info *pCurNinfo, int *Idx);

// Value of up to four leading hexadecimal digits.
int32_t axtoi(const char *hexStg);

// Takes the installed version of a "ROM" firmware item into the record.
void read_FW_cur_version(nic_info *pCurNinfo, const std::string &pImageType,
                         const std::string &pVersion);

// True for a PCI address the report may hand on: optionally a domain of four
// hex digits and ":", then one or two hex digits, ":", one or two hex digits
// of at most 1f, ".", one digit 0-7, and nothing else.
bool usable_pci_address(std::string_view text);

// The -u run mode: read a discovery report back and burn what it recommends.
#pragma once

#include <string>

#include <libxml/xmlreader.h>

#include "inventory/nic_table.h"

// Returns 0 or 2.
int read_discovery_report();

// Adds 1 to deviceCnt when the node is the start of a device element.
void read_num_device_elements(xmlTextReaderPtr reader, int *deviceCnt);

// Stores the node's data into pCurNinfo; advances *Idx at a device end tag.
void process_node(xmlTextReaderPtr reader, nic_info *pCurNinfo, int *Idx);

// Value of up to four leading hexadecimal digits.
int32_t axtoi(const char *hexStg);

// Takes the installed version of a "ROM" firmware item into the record.
void read_FW_cur_version(nic_info *pCurNinfo, const std::string &pImageType,
                         const std::string &pVersion);

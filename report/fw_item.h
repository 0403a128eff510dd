// SPDX-License-Identifier: GPL-2.0-or-later
// The fw_item element of a report device and its values.
#pragma once

#include <string>

#include <libxml/xmlwriter.h>

// Writes <name value="value"/>: every report element below the root carries
// its datum that way. Results of the single writer calls are not checked.
void write_XML_value_element(xmlTextWriterPtr writer, const char *name, const std::string &value);

// Writes the firmware items of record IdxNic (one "ROM" item for a usable record).
void write_XML_FW_item(xmlTextWriterPtr *writer, int IdxNic);

// The catalog version with the greatest key; "" without catalog entries.
void build_XML_FW_item_version(const std::string &pFwtype, std::string &pAttribute, unsigned uIdx);

// The installed version "%d.%d.%d".
void build_XML_FW_item_active_version(const std::string &pFwtype, std::string &pAttribute,
                                      int IdxNic);

// "upgrade", "rewrite", "downgrade" or "Nothing".
void recommend_XML_FW_action(const std::string &pFwtype, std::string &pAttribute, int IdxNic);

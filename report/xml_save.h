// SPDX-License-Identifier: GPL-2.0-or-later
// A document serialised in memory, so that its file is written by the one
// checked writer (common/atomic_file.h) instead of libxml2's own output,
// whose last short write goes unnoticed.
#pragma once

#include <optional>
#include <string>

#include <libxml/tree.h>

// The document as xmlSaveDoc writes it in that encoding (nullptr: the
// document's own); nullopt when libxml2 fails.
std::optional<std::string> saved_xml(xmlDocPtr doc, const char *encoding);

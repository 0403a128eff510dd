// SPDX-License-Identifier: GPL-2.0-or-later
// Report values are outside input: these make them safe for the console and
// for spreadsheets.
#pragma once

#include <string>
#include <vector>

// printable(): control characters shown as "?", bidirectional controls as
// escapes.
#include "cli/console.h"

// clipped(): a value of outside input as an error message quotes it, so
// that a hostile value cannot flood the console.
#include "common/clipped.h"

// One CSV field, bidirectional controls escaped (bidi_escaped()): quoted
// when needed; a value that a spreadsheet would take for a formula (leading
// "=", "+", "@", "-" before more text, tab or carriage return) gets a leading
// apostrophe.
std::string csv_field(const std::string &text);

// One CSV line of the fields, ending in "\r\n".
std::string csv_line(const std::vector<std::string> &fields);

// Rows as columns padded to the widest cell, two blanks apart, each line
// ending in a line feed; cells made printable.
std::string aligned_table(const std::vector<std::vector<std::string>> &rows);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(const std::string &text);

// The text for HTML content and quoted attribute values: UTF-8 made valid,
// & < > " ' as character references, control characters but tab and line
// feed dropped, bidirectional controls shown as escapes (bidi_escaped()).
std::string html_escape(const std::string &text);

// JSON text (as nlohmann's dump() writes it: UTF-8 inside strings) with each
// bidirectional control written as the JSON escape "\uXXXX": a program reads
// the same value, a person looking at the file sees no text turned around.
std::string json_bidi_escaped(const std::string &json);

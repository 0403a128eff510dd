// The flash tool's query: "./nic_fw/mstflint -d ADDR q 2>&1".
#pragma once

#include <cstdio>
#include <optional>
#include <string>

inline constexpr const char *FLASH_TOOL = "./nic_fw/mstflint";

// Longest query value accepted; a longer one counts as not found.
inline constexpr size_t QUERY_VALUE_MAX = 49;

// Cuts the value out of one output line that contains label: the characters
// from position len(label)+1 without blanks, less the ending line feed.
// Returns nullopt when nothing was taken.
std::optional<std::string> cut_query_value(const std::string &line, const std::string &label);

// Reads the query output up to the first line that contains label (case
// ignored) and returns its value, or nullopt when no such line came or its
// value is longer than QUERY_VALUE_MAX.
std::optional<std::string> query_value_from(FILE *output, const std::string &label);

// Runs the query for pif and delivers the value of the first line containing
// fw_match_pattern (case ignored) through ppfw. Returns 0 when a value was
// found, 1 otherwise (ppfw untouched).
int get_firmware_info(const std::string &pif, std::optional<std::string> &ppfw,
                      const std::string &fw_match_pattern);

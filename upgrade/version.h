// SPDX-License-Identifier: GPL-2.0-or-later
// Firmware version texts, triples, keys and their order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct VersionTriple {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t release = 0;
};

// Parses "major.minor.release" as the design's field buffers do (3, 3 and 4
// characters; longer fields are cut to their room). Always returns 0.
int parseversions(const std::string &version, uint32_t *major, uint32_t *minor, uint32_t *release);

// "%d.%d.%d" of a triple.
std::string version_text(uint32_t major, uint32_t minor, uint32_t release);

// The version key: the three numbers written one after another, padded with
// zeros on the right and cut to ten digits.
int64_t version_key(uint32_t major, uint32_t minor, uint32_t release);

// a is newer than b, comparing major, then minor, then release.
bool version_newer(const VersionTriple &a, const VersionTriple &b);
bool version_equal(const VersionTriple &a, const VersionTriple &b);

// Sorts the first fw_count rows of ver_buf (and their keys with them) into
// ascending version order, number by number; equal versions keep their order.
void sort_fw(unsigned uIdx, std::vector<std::string> &ver_buf, std::vector<int64_t> &fw_sorted);

// Fills rows and keys for record uIdx's catalog entries, in catalog order.
void build_version_table(unsigned uIdx, std::vector<std::string> &rows, std::vector<int64_t> &keys);

extern std::vector<std::string> ver_buf; // sorted versions of the adapter being examined

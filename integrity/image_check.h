// SPDX-License-Identifier: GPL-2.0-or-later
// The check of an image against nic_fw/SHA256SUMS (and its signature
// nic_fw/SHA256SUMS.sig, when present) before it is burnt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "integrity/digest_list.h"
#include "inventory/nic_table.h"

inline constexpr const char *DIGEST_LIST = "nic_fw/SHA256SUMS";
inline constexpr const char *DIGEST_LIST_SIGNATURE = "nic_fw/SHA256SUMS.sig";

// Whether image (a file name in nic_fw/, as the catalog gives it) may be
// burnt to the adapter at address. Without nic_fw/SHA256SUMS and its
// signature file: true, and nothing is said. Otherwise the list is read (and
// its signature verified) anew and the image's SHA-256 compared with its
// line: a match is logged as info; anything else logs an "[ERROR]    " line
// naming the image and why, says the same on the console (through the
// console gate) and returns false.
// The image's bytes are read from file (the name its strict-modes check
// gave), nic_fw/ + image when empty.
bool image_may_be_burnt(const std::string &image, const Text &address,
                        const std::string &file = {});

// The digest list at path, parsed; nullopt with *why set when it cannot be
// read (missing, not a regular file, larger than 16 MiB). A FIFO in its
// place is not waited on.
std::optional<DigestList> read_digest_list(const std::string &path, std::string *why);

// For the listing: the images among names that a present, readable list
// does not cover, each once, in the order given, and, when the list has a
// line it cannot read, a line saying so. Empty without a list.
std::vector<std::string> digest_list_notes(const std::vector<std::string> &names);

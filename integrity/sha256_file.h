// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 of a file, read in fixed-size chunks so that memory stays flat
// whatever the file's size.
#pragma once

#include <string>

struct FileDigest {
    bool ok = false;
    std::string hex;   // 64 lowercase hex digits when ok
    std::string error; // why not, e.g. "No such file or directory", when not ok
};

// Reads path to its end and digests it with OpenSSL's SHA-256.
FileDigest sha256_file(const std::string &path);

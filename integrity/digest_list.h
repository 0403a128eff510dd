// SPDX-License-Identifier: GPL-2.0-or-later
// The digest list nic_fw/SHA256SUMS, in the format sha256sum writes and
// `sha256sum -c` reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct DigestList {
    // Image name (as listed, without a leading "./") -> 64 lowercase hex digits.
    std::map<std::string, std::string> digests;
    // The first line that could not be read, and why; 0 when every line was read.
    int bad_line = 0;
    std::string bad_why;
};

// Reads the list's text. Accepted lines, as sha256sum -c accepts them:
// "HEX  NAME" (text mode), "HEX *NAME" (binary), "HEX NAME", the tag form
// "SHA256 (NAME) = HEX", and names escaped with a leading backslash ("\\"
// and "\n" inside). A line end of CR LF counts as LF; blank lines and lines
// starting with '#' are skipped; leading blanks are allowed; the rest of the
// line, trailing blanks included, is the name. Any other line, and a name
// listed twice with different digests, is recorded in bad_line/bad_why;
// the lines that could be read are kept.
DigestList parse_digest_list(std::string_view text);

// The listed digest of an image name as the catalog gives it (a leading
// "./" is ignored on both sides); nullopt when the list has no such line.
std::optional<std::string> listed_digest(const DigestList &list, std::string_view name);

// SPDX-License-Identifier: GPL-2.0-or-later
// The whole of a small file that is outside input, read with a bound: a
// file larger than its readers expect is refused before it fills memory.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// The contents of the regular file at path, of at most limit bytes (a whole
// number of MiB, as the messages say). nullopt with *why otherwise:
// "cannot read NAME: REASON" (missing, unreadable, not a regular file) or
// "NAME is larger than N MiB", NAME being name. Opened without blocking, so
// that a FIFO in its place cannot hang the caller; a file that grows while
// it is read is cut off at the limit and refused too.
std::optional<std::string> read_small_file(const std::string &path, off_t limit,
                                           const std::string &name, std::string *why);

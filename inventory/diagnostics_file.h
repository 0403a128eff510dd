// SPDX-License-Identifier: GPL-2.0-or-later
// The inventory's diagnostics file: why queries failed, kept for the
// operator. Made in $TMPDIR (else /tmp) as dataXXXXXX; removed again at the
// end when nothing was written to it.
#pragma once

#include <string>

// Creates the file and returns its name. When it cannot be created, says so
// on standard output ("Not able to open this %s file") and returns the name
// tried; later writes are then dropped.
std::string open_diagnostics_file();

// Appends text to the file, when it is open.
void diagnose(const std::string &text);

// Closes the file and removes it when nothing was written to it. Also runs
// at exit, for runs that end on a fatal error before the inventory is done.
void close_diagnostics_file();

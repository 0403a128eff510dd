// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Aborts with a message when an invariant does not hold: libFuzzer (and the
// replay driver) take the abort for a crash, and the input is kept.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzz_fail(#cond, __FILE__, __LINE__))
[[noreturn]] void fuzz_fail(const char *what, const char *file, int line);

// Makes a fresh private directory the working directory, with an empty
// nic_fw/ as in the operator's directory, and removes it at exit. Opens the
// event log on /dev/null so that the logging paths run too.
void enter_scratch_dir();

// Writes the input to path in the working directory, replacing the file.
void write_input(const std::string &path, const uint8_t *data, size_t size);

// Splits the input at NUL bytes into at most max_words words.
std::vector<std::string> split_words(const uint8_t *data, size_t size, size_t max_words);

// SPDX-License-Identifier: GPL-2.0-or-later
// How many jobs run at once, from an environment variable.
#pragma once

#include <cstddef>

// The value of the variable name when it is a number from 1 to most;
// otherwise (it is not set, or it is no such number, which standard error
// then names: "... %zu <what> run at once") fallback.
size_t job_count(const char *name, size_t fallback, size_t most, const char *what);

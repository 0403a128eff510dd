// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/job_count.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

// Reads a count from the environment and falls back, with a message, when the text does not parse
// as one in range.
size_t job_count(const char *name, size_t fallback, size_t most, const char *what) {
    const char *text = getenv(name);
    if (!text)
        return fallback;
    char *end = nullptr;
    // strtol reports overflow only through errno, so an older error must not linger.
    errno = 0;
    long n = strtol(text, &end, 10);
    if (errno == 0 && end != text && *end == '\0' && n >= 1 && n <= static_cast<long>(most))
        return static_cast<size_t>(n);
    fprintf(stderr, "runpak: %s=%s is not a number from 1 to %zu; %zu %s run at once\n", name, text,
            most, fallback, what);
    return fallback;
}

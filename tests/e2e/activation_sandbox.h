// SPDX-License-Identifier: GPL-2.0-or-later
// Whether this machine can run tests/activation-sandbox.sh: the tools'
// paths to bind the stand-ins over, and a network namespace.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

inline bool sandbox_supported(const std::vector<std::string> &paths, std::string *why) {
    struct stat st {};
    for (const std::string &path : paths)
        if (stat(path.c_str(), &st) != 0) {
            *why = path + " is missing (iproute2, mstflint): nothing to bind over";
            return false;
        }
    if (system("unshare --net --mount true 2>/dev/null") != 0) {
        *why = "unshare --net --mount fails here";
        return false;
    }
    return true;
}

inline bool no_skip() {
    const char *v = std::getenv("RUNPAK_TEST_NO_SKIP");
    return v && std::string(v) == "1";
}

// Skips the test, saying why, where the sandbox cannot bind over the paths;
// with RUNPAK_TEST_NO_SKIP=1 (CI, scripts/check-test-deps.sh) fails instead,
// as a skip would hide that the install step left a tool out.
#define REQUIRE_SANDBOX_FOR(...)                                                                   \
    do {                                                                                           \
        static std::string why;                                                                    \
        static const bool supported = sandbox_supported({__VA_ARGS__}, &why);                      \
        if (!supported && no_skip())                                                               \
            FAIL() << why << " (RUNPAK_TEST_NO_SKIP)";                                             \
        if (!supported)                                                                            \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the end-to-end tests with runpak under valgrind's memcheck, inside
# umockdev (RUNPAK_VALGRIND=1, see tests/README.md): an invalid access, a use
# of uninitialised memory or a definite leak fails the test that ran it.
# Debug build in build-valgrind/ (or $BUILD_DIR).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
export BUILD_DIR="${BUILD_DIR:-build-valgrind}"
TARGETS="e2e_tests runpak mstflint-standin getmlnxinfo-standin" \
    sh scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DRUNPAK_SANITIZE=OFF
RUNPAK_VALGRIND=1 ctest --test-dir "$BUILD_DIR" -L e2e --output-on-failure -j "$(nproc)" < /dev/null

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is needed, builds and runs every test.
#   scripts/test.sh            normal build in build/
#   SANITIZE=1 scripts/test.sh AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/,
#                              every test but the playbook runs
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
# Every test and everything they run, whatever an earlier configuration of
# the build directory chose.
everything="-DRUNPAK_TESTS=ON -DRUNPAK_E2E_TESTS=ON -DRUNPAK_FLEET=ON"
only=""
if [ -n "$SANITIZE" ]; then
    # The collection's playbook runs (label fleet) take most of the suite's
    # time and test the playbooks: they run once, in the plain build, while
    # the programs under them are the code the end-to-end tests run here.
    only="-LE fleet"
    export BUILD_DIR=build-asan
    export ASAN_OPTIONS="verify_asan_link_order=0:detect_leaks=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    sh scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DRUNPAK_SANITIZE=ON $everything
else
    export BUILD_DIR=build
    sh scripts/build.sh -DCMAKE_BUILD_TYPE=RelWithDebInfo $everything
fi
ctest --test-dir "$BUILD_DIR" --no-tests=error --output-on-failure -j "$(nproc)" $only < /dev/null

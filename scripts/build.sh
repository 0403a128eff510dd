#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Configures and builds into build/ (or $BUILD_DIR); extra arguments go to
# cmake. $TARGETS limits the build to those targets.
set -e
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DRUNPAK_WERROR=ON "$@" > /dev/null
if [ -n "$TARGETS" ]; then
    cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target $TARGETS
else
    cmake --build "$build_dir" -j "${JOBS:-$(nproc)}"
fi

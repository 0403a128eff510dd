#!/bin/sh
# Configures and builds into build/ (or $BUILD_DIR); extra arguments go to cmake.
set -e
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DRUNPAK_WERROR=ON "$@" > /dev/null
cmake --build "$build_dir" -j "$(nproc)"

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The repository's lint checks; any finding fails the script:
#   - every tracked source file names its licence (scripts/spdx.sh);
#   - every tracked C++ file is formatted as .clang-format says;
#   - layers call down, never up: no file of cli/ includes a header of common/;
#   - clang-tidy (.clang-tidy) finds nothing in the sources of the build
#     (compile_commands.json of a clang configuration in build-lint/, or
#     $BUILD_DIR), nor in the project's headers they include.
# Reformat with: git ls-files '*.cpp' '*.h' | xargs clang-format -i
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
top="$(pwd)"

sh scripts/spdx.sh
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "clang-format: every C++ file is formatted"
# cli/ (console, event log) is the bottom layer; common/ logs and formats
# through it, so a call from cli/ up into common/ would make a circle.
if git grep -n '#include "common/' -- 'cli/*'; then
    echo "layers: the cli/ files above include common/, which sits on top of cli/" >&2
    exit 1
fi
echo "layers: no cli/ file includes common/"

build_dir="${BUILD_DIR:-build-lint}"
# Configuring is enough: clang-tidy compiles each file itself.
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DRUNPAK_WERROR=ON > /dev/null
jobs="${LINT_JOBS:-$(nproc)}"
log="$build_dir/clang-tidy.log"
run-clang-tidy -quiet -p "$build_dir" -j "$jobs" -header-filter="^$top/" "^$top/" > "$log" 2>&1 || {
    # The findings, without the colours, the command lines and the counts.
    sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -v -e '^clang-tidy' -e 'warnings\? generated\.$' \
        -e '^Suppressed' -e '^Use -header-filter' >&2
    echo "clang-tidy: findings above (full log: $log)" >&2
    exit 1
}
echo "clang-tidy: no findings in $(grep -c "\"file\":" "$build_dir/compile_commands.json") files"

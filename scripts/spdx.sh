#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# spdx.sh [--fix]
# Checks that every tracked source file (C++, CMake, shell, Python, YAML)
# names its licence in its first line, or in its second after a "#!" line:
#   // SPDX-License-Identifier: GPL-2.0-or-later   (C++)
#   # SPDX-License-Identifier: GPL-2.0-or-later    (the others)
# Lists each file that does not and fails. With --fix it adds the line where
# it is missing instead (after a merge: sh scripts/spdx.sh --fix).
# Test fixtures and fuzz inputs are data, not sources, and are left alone.
set -e
cd "$(dirname "$0")/.."
fix=""
[ "${1:-}" = "--fix" ] && fix=1
id="SPDX-License-Identifier: GPL-2.0-or-later"

# The comment that starts a line of the file, or nothing for a file that is
# not a source.
comment_of() {
    case "$1" in
    tests/fixtures/* | fuzz/corpus/* | fuzz/regressions/*) return ;;
    esac
    case "${1##*/}" in
    *.cpp | *.h) echo "//" ;;
    CMakeLists.txt | *.cmake | *.sh | *.py | *.yml | *.yaml) echo "#" ;;
    *.*) ;;
    *) head -n 1 "$1" | grep -Eq '^#!.*(sh|bash|python3?)$' && echo "#" ;;
    esac
}

missing=0
for f in $(git ls-files); do
    [ -f "$f" ] || continue
    c="$(comment_of "$f" || true)"
    [ -n "$c" ] || continue
    line=1
    head -n 1 "$f" | grep -q '^#!' && line=2
    [ "$(sed -n "${line}p" "$f")" = "$c $id" ] && continue
    if [ -n "$fix" ]; then
        tmp="$f.spdx.$$"
        if [ "$line" = 2 ]; then
            { head -n 1 "$f"; echo "$c $id"; tail -n +2 "$f"; } > "$tmp"
        else
            { echo "$c $id"; cat "$f"; } > "$tmp"
        fi
        # Keeps the file's mode (executable scripts).
        cat "$tmp" > "$f" && rm -f "$tmp"
        echo "spdx: added to $f"
    else
        echo "spdx: $f does not begin with \"$c $id\"" >&2
        missing=$((missing + 1))
    fi
done
if [ "$missing" -ne 0 ]; then
    echo "spdx: $missing files without the licence line; add it with: sh scripts/spdx.sh --fix" >&2
    exit 1
fi
[ -n "$fix" ] || echo "spdx: every source file names its licence"

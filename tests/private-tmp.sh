#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# private-tmp.sh TMP_DIR [KEEP...] -- COMMAND [ARG...]
#
# Runs COMMAND with TMP_DIR (a directory of the caller's, made 1777 when
# missing) as its /tmp, so that what it leaves there (runpak's diagnostics
# files, the captures of burns, umockdev's testbed) is the caller's alone and
# goes with TMP_DIR: no other test, demo or clean-up sees or removes it.
# Each KEEP (a file or directory) that lies below /tmp is first bound to its
# own path inside TMP_DIR, so that the command still finds it by the name it
# was given. Meant for a mount namespace of the caller's own
# (tests/private-run-lock.sh): the mounts are made in the current one.
set -e
if [ $# -lt 3 ]; then
    echo "usage: $0 TMP_DIR [KEEP...] -- COMMAND [ARG...]" >&2
    exit 2
fi
tmp=$1
shift
work="$(pwd -P)"
if [ ! -d "$tmp" ]; then
    mkdir -p "$tmp"
    chmod 1777 "$tmp"
fi
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    case $1 in
    /tmp/*)
        inside="$tmp${1#/tmp}"
        if [ -d "$1" ]; then
            mkdir -p "$inside"
        else
            mkdir -p "$(dirname "$inside")"
            : > "$inside"
        fi
        mount --bind "$1" "$inside"
        ;;
    esac
    shift
done
[ "$1" = "--" ] || { echo "$0: no -- before the command" >&2; exit 2; }
shift
mount --rbind "$tmp" /tmp
# The working directory again by its name: one below /tmp would otherwise
# stay on the /tmp mounted over, where mounts the command makes by path
# (a test's bind onto its log) are not the ones its files are found by.
cd "$work"
exec "$@"

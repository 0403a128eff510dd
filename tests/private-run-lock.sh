#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# private-run-lock.sh LOCK_DIR COMMAND [ARG...]
#
# Runs COMMAND in a mount namespace of its own in which /run/runpak, where
# runpak takes root's run lock, is LOCK_DIR (created 0755 when missing; "-"
# gives a fresh empty tmpfs instead), and /run/lock, where a run that is not
# root's locks, is a fresh empty tmpfs. Runs that share a LOCK_DIR exclude
# each other as runs on one server do, while runs with different ones
# (parallel tests, simulated servers of a fleet) and the machine's own lock
# never meet. Needs root (CAP_SYS_ADMIN) and unshare(1) from util-linux.
#
# The runs never write into the machine's journal: its socket directory is
# hidden behind an empty tmpfs. With RUNPAK_TEST_JOURNAL_DIR set, /run is a
# tmpfs of its own and that directory is its /run/systemd/journal, so that a
# socket the test binds there receives the journal entries of the run.
set -e
if [ $# -lt 2 ]; then
    echo "usage: $0 LOCK_DIR COMMAND [ARG...]" >&2
    exit 2
fi
lock_dir=$1
shift
if [ "$lock_dir" != "-" ] && [ ! -d "$lock_dir" ]; then
    mkdir -p "$lock_dir"
    chmod 0755 "$lock_dir"
fi
# Private propagation: the mounts below never show outside the namespace.
exec unshare --mount --propagation private sh -c '
    if [ -n "$RUNPAK_TEST_JOURNAL_DIR" ]; then
        mount -t tmpfs -o mode=755,size=1m runpak-run /run
        mkdir -p /run/systemd/journal
        mount --bind "$RUNPAK_TEST_JOURNAL_DIR" /run/systemd/journal
    elif [ -d /run/systemd/journal ]; then
        mount -t tmpfs -o mode=755,size=1m runpak-journal /run/systemd/journal
    fi
    # The mount points; /run/runpak as root would make it, whatever the umask.
    [ -d /run/runpak ] || mkdir -m 0755 /run/runpak
    mkdir -p /run/lock
    if [ "$1" = "-" ]; then
        mount -t tmpfs -o mode=0755,size=1m runpak-lock /run/runpak
    else
        mount --bind "$1" /run/runpak
    fi
    mount -t tmpfs -o mode=1777,size=1m runpak-user-lock /run/lock
    shift
    exec "$@"' sh "$lock_dir" "$@"

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# activation-sandbox.sh DEVLINK MSTFWRESET NETWORK COMMAND [ARG...]
#
# Runs COMMAND with the stand-ins DEVLINK and MSTFWRESET bound over the
# paths runpak-activate runs devlink and mstfwreset from, in a mount
# namespace and a network namespace of its own: nothing outside sees the
# bind mounts, and the routes and addresses it sets up are not the
# machine's. NETWORK has one line per interface:
#
#   NAME [ADDRESS/PREFIX [default]]
#
# Each becomes one end of a veth pair (the other end is "pNAME"), up, with
# that address; "default" gives it the default route of the address's
# family. A line that begins with "ip" is run as it stands, in order, after
# the lines before it: rules, tables, nexthops, tunnels, addresses on lo.
# runpak-activate reads the interfaces' links from sysfs, which umockdev
# simulates; the names here are those of the simulated ones.
# When SANDBOX_MSTCONFIG names a stand-in for mstconfig, it is bound over
# /usr/bin/mstconfig too; otherwise /usr/bin/mstconfig is hidden (a
# whiteout in an overlay over /usr/bin), as on a server without it, so that
# the machine's own mstconfig never answers for the simulated cards.
# Needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN), unshare(1) and ip(8).
set -e
if [ $# -lt 4 ]; then
    echo "usage: $0 DEVLINK MSTFWRESET NETWORK COMMAND [ARG...]" >&2
    exit 2
fi
exec unshare --mount --net --propagation private sh -c '
    set -e
    if [ -n "$SANDBOX_MSTCONFIG" ]; then
        mount --bind "$SANDBOX_MSTCONFIG" /usr/bin/mstconfig
    else
        # The whiteout stays in use by the overlay once its tmpfs is
        # detached, and nothing of it is left behind in /tmp.
        hide="$(mktemp -d)"
        mount -t tmpfs -o mode=0700 sandbox-hide "$hide"
        mknod "$hide/mstconfig" c 0 0
        mount -t overlay sandbox-hide -o "lowerdir=$hide:/usr/bin" /usr/bin
        umount -l "$hide"
        rmdir "$hide"
    fi
    mount --bind "$1" /usr/sbin/devlink
    mount --bind "$2" /usr/bin/mstfwreset
    ip link set lo up
    printf "%s\n" "$3" | while read -r name address route; do
        [ -n "$name" ] || continue
        if [ "$name" = ip ]; then
            ip $address $route
            continue
        fi
        ip link add "$name" type veth peer name "p$name"
        ip link set "p$name" up
        ip link set "$name" up
        [ -n "$address" ] || continue
        case $address in
        *:*) ip -6 addr add "$address" dev "$name" nodad
             [ "$route" != default ] || ip -6 route add default dev "$name" ;;
        *)   ip addr add "$address" dev "$name"
             [ "$route" != default ] || ip route add default dev "$name" ;;
        esac
    done
    shift 3
    exec "$@"' sh "$@"

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages runpak needs:
#   scripts/install-deps.sh        everything: build, test, lint, fuzz, package
#   scripts/install-deps.sh demo   only what scripts/demo.sh needs: runpak and
#                                  the stand-in flash tool, run under umockdev
set -e
# runpak itself (compiler, CMake, libxml2, libpci, OpenSSL's libcrypto, the
# PCI ID database for the vendor names, libsystemd for the journal entries of
# burns) and umockdev, which puts simulated adapters on the PCI bus. The
# stand-in flash tool needs only the compiler.
demo="build-essential cmake pkg-config libxml2-dev libpci-dev libssl-dev libsystemd-dev pci.ids umockdev"
case "${1:-all}" in
demo)
    packages="$demo"
    ;;
all)
    # The tests (GoogleTest), runpak-fleet (nlohmann-json), clang for the
    # lint and the fuzz targets, memcheck, the manual pages' checks, the
    # image signatures.
    packages="$demo libxml2-utils googletest libgtest-dev clang clang-tidy clang-format libclang-rt-dev valgrind mandoc dpkg-dev file man-db gpgv gnupg nlohmann-json3-dev"
    # runpak-catalog's tests read its JSON answer with jq.
    packages="$packages jq"
    # The Debian package and its checks (scripts/check-package.sh).
    packages="$packages debhelper lintian devscripts fakeroot"
    # The Ansible collection and its tests (the fleet demo's runs it with
    # sudo, as the collection's README gives it).
    packages="$packages ansible-core ansible-lint sudo"
    # The fleet page is tested in a real browser, headless.
    packages="$packages chromium"
    # runpak-fleet's history database and baselines; the journal entries of
    # burns; devlink for runpak-activate, and libmnl for its guards, which
    # ask the kernel for links, routes and sockets over netlink.
    packages="$packages libsqlite3-dev sqlite3 libyaml-cpp-dev libsystemd-dev iproute2 libmnl-dev"
    # The package's installed tests and its install check.
    packages="$packages autopkgtest piuparts"
    # piuparts' base system, debootstrapped from the Debian mirror of the apt sources.
    packages="$packages debootstrap"
    # mstflint's mstfwreset, which runpak-activate's tests bind a stand-in over.
    packages="$packages mstflint"
    ;;
*)
    echo "usage: install-deps.sh [demo]" >&2
    exit 2
    ;;
esac

# RUNPAK_DEPS_LIST=1: only names them, one a line (scripts/check-test-deps.sh).
[ -z "$RUNPAK_DEPS_LIST" ] || { printf '%s\n' $packages; exit 0; }
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing:$missing"
# Another apt or dpkg (unattended upgrades, a second build) may hold the
# lock for a while: wait for it instead of failing.
$sudo apt-get update -qq -o DPkg::Lock::Timeout=600
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq -o DPkg::Lock::Timeout=600 $missing < /dev/null

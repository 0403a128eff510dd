#!/bin/sh
# Installs the Debian packages runpak needs to build and test.
set -e
packages="build-essential cmake pkg-config libxml2-dev libxml2-utils libpci-dev pci.ids googletest libgtest-dev umockdev clang clang-tidy clang-format libclang-rt-dev valgrind mandoc dpkg-dev file man-db libssl-dev gpgv gnupg nlohmann-json3-dev"
# runpak-catalog's tests read its JSON answer with jq.
packages="$packages jq"
# The Debian package and its checks (scripts/check-package.sh).
packages="$packages debhelper lintian devscripts fakeroot"
# The Ansible collection and its tests.
packages="$packages ansible-core ansible-lint"
# The fleet page is tested in a real browser, headless.
packages="$packages chromium"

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

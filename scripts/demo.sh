#!/bin/sh
# Installs what is needed, builds runpak and runs it on a simulated server:
# four adapters faked on the PCI bus with umockdev, a firmware repository,
# and a stand-in for the flash tool. Everything happens in a temporary
# directory that is removed afterwards.
set -e
cd "$(dirname "$0")/.."
top="$(pwd)"
sh scripts/install-deps.sh
BUILD_DIR=build TARGETS="runpak mstflint-standin" sh scripts/build.sh > /dev/null

work="$(mktemp -d /tmp/runpak-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT INT TERM

# A fresh server: the repository, the stand-in tool and the device file.
new_server() {
    rm -rf "$work/server"
    mkdir -p "$work/server/nic_fw"
    cp tests/fixtures/demo/NICFWData.xml tests/fixtures/demo/*.bin "$work/server/nic_fw/"
    cp tests/fixtures/demo/server.conf "$work/server/nic_fw/server.conf"
    cp build/tests/standin/mstflint-standin "$work/server/nic_fw/mstflint"
    build/tests/standin/mstflint-standin --umockdev tests/fixtures/demo/server.conf > "$work/server.umockdev"
}

step() {
    printf '\n\033[1m=== %s\033[0m\n' "$1"
}

runpak() {
    printf '$ runpak %s\n' "$*"
    status=0
    (cd "$work/server" && umockdev-run --device "$work/server.umockdev" -- "$top/build/runpak" "$@") || status=$?
    printf '[exit status %d]\n' "$status"
}

new_server
step "The simulated server"
grep -v '^#' tests/fixtures/demo/server.conf | sed 's/^/    /'

step "1. List installed and available firmware (-c)"
runpak -c

step "2. Silent upgrade (-s): outdated adapters are flashed without questions"
runpak -s

step "3. The listing again: 04:00 now runs the repository's newest image"
runpak -c

new_server
step "4. On a fresh server: write the discovery report (-d)"
runpak -d
[ -f "$work/server/nicdiscovery.xml" ] && sed 's/^/    /' "$work/server/nicdiscovery.xml"

step "5. Flash what the report recommends (-u nicdiscovery.xml)"
runpak -u nicdiscovery.xml

step "6. The event log of these runs (mstflint.log)"
[ -f "$work/server/mstflint.log" ] && sed 's/^/    /' "$work/server/mstflint.log"

#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs what is needed, builds runpak and tells its story on a simulated
# server: four adapters faked on the PCI bus with umockdev, a firmware
# repository, and a stand-in for the flash tool. Everything happens in a
# temporary directory that is removed afterwards: the runs' TMPDIR, where
# runpak makes its diagnostics files (dataXXXXXX), lies in it too. What stays
# is build-demo/ and the run lock file runpak takes (/run/runpak/runpak.lock
# as root, /run/lock/runpak.lock otherwise).
# It needs neither the tests nor runpak-fleet, so it installs only the
# packages of runpak and umockdev, and builds in build-demo/ of its own,
# which leaves build/ to scripts/test.sh.
set -e
cd "$(dirname "$0")/.."
top="$(pwd)"
fixtures="$top/tests/fixtures/demo"
build="$top/build-demo"
sh scripts/install-deps.sh demo
BUILD_DIR="$build" TARGETS="runpak mstflint-standin" sh scripts/build.sh \
    -DRUNPAK_TESTS=OFF -DRUNPAK_FLEET=OFF -DRUNPAK_STANDINS=ON > /dev/null

work="$(mktemp -d /tmp/runpak-demo.XXXXXX)"
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
server="$work/server"
# The diagnostics files of the demo's runs, and umockdev's testbed, are the
# demo's alone: no other run's files are looked at or removed.
mkdir "$work/tmp"
export TMPDIR="$work/tmp"

if [ -t 1 ]; then bold="$(printf '\033[1m')"; plain="$(printf '\033[0m')"; else bold=""; plain=""; fi

step() {
    printf '\n%s=== %s%s\n' "$bold" "$1" "$plain"
    shift
    for line in "$@"; do printf '    %s\n' "$line"; done
    printf '\n'
}

# A fresh server: the firmware repository with the stand-in flash tool, and
# the umockdev file that puts the adapters on the PCI bus.
new_server() {
    rm -rf "$server"
    mkdir -p "$server/nic_fw"
    cp "$fixtures/NICFWData.xml" "$fixtures"/*.bin "$server/nic_fw/"
    cp "$fixtures/server.conf" "$server/nic_fw/server.conf"
    cp "$build/tests/standin/mstflint-standin" "$server/nic_fw/mstflint"
    "$build/tests/standin/mstflint-standin" --umockdev "$fixtures/server.conf" > "$work/server.umockdev"
}

# Runs the real runpak on the simulated server, with standard input from
# the text in $answers (none when it is empty), and shows its exit status.
run() {
    status=0
    if [ -n "$answers" ]; then
        printf '$ printf %s | runpak%s\n' "'$answers'" "${*:+ $*}"
        # shellcheck disable=SC2059 # the answers are written as a format on purpose
        printf "$answers" | (cd "$server" && umockdev-run --device "$work/server.umockdev" -- "$build/runpak" "$@") > "$work/out" 2>&1 || status=$?
    else
        printf '$ runpak%s\n' "${*:+ $*}"
        (cd "$server" && umockdev-run --device "$work/server.umockdev" -- "$build/runpak" "$@") < /dev/null > "$work/out" 2>&1 || status=$?
    fi
    cat "$work/out"
    printf '[exit status %d]\n' "$status"
    answers=""
}
answers=""

new_server
step "The simulated server" \
    "Five PCI functions of four adapters. 04:00 is older than the repository," \
    "05:00 runs a newer firmware than the repository holds, 81:00 is current," \
    "and 82:00 belongs to another vendor. Columns: address, vendor, device," \
    "class, subsystem vendor, subsystem device, then what the flash tool reports."
grep -v '^#' "$fixtures/server.conf" | sed 's/^/    /'

step "Its firmware repository: nic_fw/NICFWData.xml" \
    "One element per image. An adapter matches an element by vendor ID," \
    "device ID and board ID (PSID); the subsystem IDs do not count."
sed 's/^/    /' "$server/nic_fw/NICFWData.xml"

step "1. What is installed, what the repository offers (-c)" \
    "runpak scans the bus, asks the flash tool for each adapter's version and" \
    "PSID, and lists the catalog's versions for it. Nothing is flashed."
run -c

step "2. Write the discovery report (-d)" \
    "Silent on the console; the report nicdiscovery.xml names a recommended" \
    "action per adapter: upgrade, rewrite (same version), downgrade or Nothing."
run -d
sed 's/^/    /' "$server/nicdiscovery.xml"

step "3. Review the report: leave 05:00 and 81:00 alone" \
    "-u flashes every adapter whose action is upgrade, rewrite or downgrade," \
    "so the administrator sets the other two to Nothing before using it."
printf '%s\n' "\$ sed -i -e 's/\"rewrite\"/\"Nothing\"/' -e 's/\"downgrade\"/\"Nothing\"/' nicdiscovery.xml"
sed -i -e 's/"rewrite"/"Nothing"/' -e 's/"downgrade"/"Nothing"/' "$server/nicdiscovery.xml"
grep -e '<device_id' -e '<action' "$server/nicdiscovery.xml" | sed 's/^ */    /'

step "4. Flash what the report asks for (-u nicdiscovery.xml)" \
    "No questions; besides the banner the console shows only the flash tool's" \
    "output. Only 04:00 is flashed."
run -u nicdiscovery.xml

step "5. The listing again (-c)" \
    "04:00 now runs 2.9.1000, the repository's newest image; the others are unchanged."
run -c

new_server
step "6. An interactive upgrade on a fresh server, answered on standard input" \
    "runpak shows each adapter's versions and asks before flashing it. The" \
    "answers: y for 04:00, n for 05:00, and Enter alone for 81:00, which takes" \
    "the default shown in parentheses (n, as nothing newer is available)."
answers='y\nn\n\n'
run

step "7. The event log of that run (mstflint.log in the working directory)"
sed 's/^/    /' "$server/mstflint.log"

new_server
step "8. A silent upgrade on a fresh server (-s)" \
    "No questions and none of runpak's messages: adapters older than the" \
    "repository are flashed, the others are passed over. The exit status tells" \
    "the caller what happened (0: flashed, nothing failed)."
run -s

step "9. The listing after the silent upgrade (-c)" \
    "04:00 went from 2.7.1000 to 2.9.1000; 05:00 and 81:00 were left as they were."
run -c

new_server
step "10. A digest list, and an image changed after it was made" \
    "With nic_fw/SHA256SUMS present (made by sha256sum), runpak checks the" \
    "SHA-256 of every image before it burns it. Here the 04:00 image is changed" \
    "after the list was made, as by a bad copy: the burn is refused, nothing is" \
    "flashed, and the run ends as after a failed burn (status 2)."
printf '%s\n' '$ (cd nic_fw && sha256sum *.bin > SHA256SUMS)' \
    "\$ echo '# changed' >> nic_fw/fw-dual10g-2_9_1000.bin"
(cd "$server/nic_fw" && sha256sum -- *.bin > SHA256SUMS)
echo '# changed' >> "$server/nic_fw/fw-dual10g-2_9_1000.bin"
answers='y\nn\n\n'
run
printf '%s\n' '$ grep ERROR mstflint.log'
grep ERROR "$server/mstflint.log" | sed 's/^/    /'

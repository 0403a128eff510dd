#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Tries the fleet rollout of the Ansible collection (ansible/) on six
# simulated servers on this machine: discovery with runpak -d on every
# server, the fleet summary, an edited report, a check run, the rollout in
# canary batches with the activation of the new firmware, the outcome, the
# fleet's history and the fleet page. Each server is an
# inventory host with a working directory, adapters (umockdev) and a
# stand-in flash tool of its own, and runs runpak in a mount namespace of its
# own, which needs root. The fleet stays in build/fleet-demo/ for a look
# afterwards: fleet.html, the reports, and the playbooks to run again.
set -e
cd "$(dirname "$0")/.."
top="$(pwd)"
if [ "$(id -u)" -ne 0 ]; then
    echo "fleet-demo.sh: run it as root (sudo sh scripts/fleet-demo.sh): every simulated server mounts its own /tmp and run lock directory" >&2
    exit 1
fi
# The first step that fails ends the demo, with its cause.
stop() {
    echo "fleet-demo.sh: stopped: $*" >&2
    exit 1
}
sh scripts/install-deps.sh || stop "the packages the demo needs could not be installed"
mkdir -p build
# The rollout activates the new firmware with runpak-activate, which finds
# the stand-ins for devlink and mstfwreset in their places on each server;
# discovery reads the configuration with runpak-config and the mstconfig stand-in.
BUILD_DIR=build TARGETS="runpak runpak-fleet runpak-activate runpak-config mstflint-standin devlink-standin mstfwreset-standin mstconfig-standin" \
    sh scripts/build.sh > build/fleet-demo-build.log 2>&1 ||
    { tail -n 40 build/fleet-demo-build.log >&2; stop "the build failed (build/fleet-demo-build.log)"; }

demo="$top/build/fleet-demo"
rm -rf "$demo"
# Ansible keeps what it writes for itself in the fleet's directory too.
export ANSIBLE_HOME="$demo/ansible-home" ANSIBLE_NOCOLOR=1
standins="$top/build/tests/standin"
RUNPAK="$top/build/runpak" RUNPAK_FLEET="$top/build/runpak-fleet" RUNPAK_ACTIVATE="$top/build/runpak-activate" \
    MSTFLINT_STANDIN="$standins/mstflint-standin" DEVLINK_STANDIN="$standins/devlink-standin" \
    MSTFWRESET_STANDIN="$standins/mstfwreset-standin" RUNPAK_CONFIG="$top/build/runpak-config" \
    MSTCONFIG_STANDIN="$standins/mstconfig-standin" \
    python3 -B tests/ansible/fleet.py "$demo" || stop "the simulated fleet could not be made in $demo"
cd "$demo"

if [ -t 1 ]; then bold="$(printf '\033[1m')"; plain="$(printf '\033[0m')"; else bold=""; plain=""; fi
step() {
    printf '\n%s=== %s%s\n' "$bold" "$1" "$plain"
    shift
    for line in "$@"; do printf '    %s\n' "$line"; done
    printf '\n'
}
run() {
    printf '$ %s\n' "$*"
    status=0
    "$@" || status=$?
    printf '[exit status %d]\n' "$status"
    [ "$status" -eq 0 ] ||
        stop "\"$*\" ended with status $status: the lines above say why (the fleet is left in $demo)"
}

step "The fleet: six simulated servers" \
    "Their adapters, as the stand-in flash tool reports them (address, vendor," \
    "device, class, subsystem IDs, firmware, board ID). s5 has no adapter of" \
    "vendor 15b3. The inventory is $demo/inventory.json."
for s in s1 s2 s3 s4 s5 s6; do
    sed "s/^/    $s  /" "servers/$s/work/nic_fw/server.conf"
done

step "1. Discover" \
    "Ships the firmware repository to every server, runs runpak -d there, fetches" \
    "the reports to reports/ and shows the fleet summary."
run ansible-playbook ferrowave.runpak.discover

step "2. Review: leave s6 alone" \
    "The reports are plain files; the rollout burns what they say. Set the" \
    "upgrade on s6 to Nothing:"
printf '%s\n' "\$ sed -i 's/\"upgrade\"/\"Nothing\"/' reports/s6.xml"
sed -i 's/"upgrade"/"Nothing"/' reports/s6.xml || stop "reports/s6.xml could not be edited"

step "3. Check mode: what would be burnt" \
    "Nothing is burnt and nothing is written on the servers."
run ansible-playbook ferrowave.runpak.rollout --check

step "4. Roll out in canary batches" \
    "One server first, then 10 %, then the rest; a failure would stop every later" \
    "batch. Each burn is followed by runpak-activate, which runs the new firmware" \
    "without a reboot. Servers whose plan asks for nothing are not touched."
run ansible-playbook ferrowave.runpak.rollout

step "5. What the flash tools were asked to burn"
for s in s1 s2 s3 s4 s5 s6; do
    grep ' b$' "servers/$s/work/nic_fw/mstflint.calls" 2>/dev/null | sed "s/^/    $s  /" || true
done

step "6. The fleet's history: what was found, burnt and activated" \
    "From reports/fleet.db, which every discovery and rollout adds to."
run "$top/build/runpak-fleet" history reports/

step "Done" \
    "The fleet page: $demo/reports/fleet.html" \
    "Summaries: reports/summary.csv, reports/outcome.csv (and .json)." \
    "Run the playbooks again by hand:" \
    "    cd $demo && ansible-playbook ferrowave.runpak.discover"

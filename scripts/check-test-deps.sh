#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the tests that bind stand-ins over installed tools (runpak-activate's
# end-to-end tests, the collection's playbook runs that activate or link the
# server's own flash tool) as on a fresh machine: the files of every
# installed package that scripts/install-deps.sh does not install are
# hidden (scripts/hide-other-packages.py says which) by an overlay with
# whiteouts over /usr and /etc, and dpkg's status names them no more, in a
# mount namespace of the run's own, so the machine itself is not touched.
# A test that finds a tool missing fails then instead of skipping
# (RUNPAK_TEST_NO_SKIP): what the tests need and the install step leaves
# out shows here, even on a machine that has it.
# Reuses the build in build/ (or $BUILD_DIR) of scripts/test.sh; needs root.
#   scripts/check-test-deps.sh              those tests
#   scripts/check-test-deps.sh CTEST_ARG... the tests these ctest arguments select
set -e
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [ "$(id -u)" -ne 0 ]; then
    echo "check-test-deps.sh: run it as root: it mounts the overlay" >&2
    exit 2
fi
if [ ! -f "$build_dir/CTestTestfile.cmake" ]; then
    echo "check-test-deps.sh: no tests in $build_dir: run scripts/test.sh first" >&2
    exit 2
fi
# The tests that bind stand-ins over an installed tool's path (the
# activation and configuration tests, their tables, every collection test:
# a rollout activates), and the one that links Debian's mstflint itself.
selection='^(Activation\.|Cases/(Config)?ActivationTable\.|AdapterConfig\.|Cases/ApplyTable\.|fleet\.)'

scratch="$(mktemp -d /tmp/runpak-deps.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT TERM
RUNPAK_DEPS_LIST=1 sh scripts/install-deps.sh > "$scratch/named"
mkdir "$scratch/overlay"
[ $# -gt 0 ] || set -- -R "$selection"

status=0
unshare --mount --propagation private sh -c '
    set -e
    scratch=$1 build_dir=$2
    shift 2
    # The whiteouts and the upper directories of the overlays, gone with the namespace.
    mount -t tmpfs -o mode=0700 runpak-deps "$scratch/overlay"
    python3 scripts/hide-other-packages.py "$scratch/named" "$scratch/overlay/upper" "$scratch/overlay/status"
    mount --bind "$scratch/overlay/status" /var/lib/dpkg/status
    for top in usr etc; do
        [ -d "$scratch/overlay/upper/$top" ] || continue
        mkdir -p "$scratch/overlay/work/$top" "$scratch/overlay/below"
        # What is mounted below (/etc/hosts in a container) is bound again
        # over the overlay, which would cover it.
        submounts="$(findmnt -rn -o TARGET | grep "^/$top/" || true)"
        for m in $submounts; do
            mkdir -p "$scratch/overlay/below$(dirname "$m")"
            if [ -d "$m" ]; then mkdir "$scratch/overlay/below$m"; else : > "$scratch/overlay/below$m"; fi
            mount --bind "$m" "$scratch/overlay/below$m"
        done
        mount -t overlay runpak-deps -o "lowerdir=/$top,upperdir=$scratch/overlay/upper/$top,workdir=$scratch/overlay/work/$top" "/$top"
        for m in $submounts; do
            mount --bind "$scratch/overlay/below$m" "$m"
        done
    done
    export RUNPAK_TEST_NO_SKIP=1
    exec ctest --test-dir "$build_dir" --no-tests=error --output-on-failure -j "$(nproc)" "$@" < /dev/null
' sh "$scratch" "$build_dir" "$@" || status=$?
exit "$status"

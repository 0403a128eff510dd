#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the fuzz targets (clang, libFuzzer, ASan + UBSan) and runs every
# target for SECONDS (default 30), all at once. Each run first executes the
# target's seeds (fuzz/corpus/TARGET) and kept crash inputs
# (fuzz/regressions/TARGET). A crash, a hang, a leak or a broken invariant
# fails the script, and the input that caused it is copied to
# fuzz/regressions/TARGET/ so that every later run, and the replay tests of
# the ordinary build, execute it again.
#   sh scripts/fuzz.sh 30
#   BUILD_DIR=dir sh scripts/fuzz.sh 30      build somewhere else than build-fuzz/
set -e
cd "$(dirname "$0")/.."
seconds="${1:-30}"
build_dir="${BUILD_DIR:-build-fuzz}"
targets="catalog report report_writer flash_query version axtoi pci_address board_image command_line digest_list catalog_check"

sh scripts/install-deps.sh
cmake -S . -B "$build_dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRUNPAK_WERROR=ON -DRUNPAK_FUZZ=ON -DRUNPAK_TESTS=OFF > /dev/null
fuzzers=""
for t in $targets; do fuzzers="$fuzzers fuzz_$t"; done
cmake --build "$build_dir" -j "$(nproc)" --target $fuzzers > "$build_dir/fuzz-build.log" 2>&1 ||
    { cat "$build_dir/fuzz-build.log"; exit 1; }

# Absolute paths: the catalog and report targets work in scratch
# directories of their own, made under TMPDIR.
top="$(pwd)"
run_dir="$top/$build_dir/fuzz-run"
rm -rf "$run_dir"
mkdir -p "$run_dir/tmp"
export TMPDIR="$run_dir/tmp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for t in $targets; do
    out="$run_dir/$t"
    mkdir -p "$out/corpus"
    set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$out/"
    [ -f "fuzz/$t.dict" ] && set -- "$@" -dict="$top/fuzz/$t.dict"
    # Documents need room: a report of more devices than a run takes is 9 KiB.
    case "$t" in catalog|catalog_check|report) set -- "$@" -max_len=16384 ;; esac
    # New inputs go to the first directory; the committed seeds stay as they are.
    set -- "$@" "$out/corpus" "$top/fuzz/corpus/$t"
    [ -d "fuzz/regressions/$t" ] && set -- "$@" "$top/fuzz/regressions/$t"
    (
        status=0
        "$build_dir/fuzz/fuzz_$t" "$@" > "$out/log" 2>&1 < /dev/null || status=$?
        echo "$status" > "$out/status"
    ) &
done
wait

failed=0
for t in $targets; do
    out="$run_dir/$t"
    status="$(cat "$out/status")"
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/log")"
    if [ "$status" = 0 ]; then
        echo "fuzz_$t: ${runs:-?} runs, no failure"
        continue
    fi
    failed=1
    echo "fuzz_$t: FAILED (status $status) after ${runs:-?} runs"
    tail -n 40 "$out/log"
    for a in "$out"/crash-* "$out"/timeout-* "$out"/oom-* "$out"/leak-*; do
        [ -f "$a" ] || continue
        mkdir -p "fuzz/regressions/$t"
        cp "$a" "fuzz/regressions/$t/"
        echo "kept fuzz/regressions/$t/$(basename "$a")"
    done
done
exit "$failed"

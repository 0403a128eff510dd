#!/bin/sh
# Builds the Debian package from a fresh build directory (build-package/, or
# $BUILD_DIR) and checks what an administrator gets:
#   - its Depends (from the linked shared libraries) and Recommends;
#   - installed with dpkg -i (as root; removed again at the end), or unpacked
#     with dpkg -x otherwise: `runpak -h` and `man 8 runpak` work;
#   - `cmake --install --prefix DIR` gives a working DIR/sbin/runpak and
#     DIR/share/man/man8/runpak.8.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
build="${BUILD_DIR:-build-package}"

tmp="$(mktemp -d /tmp/runpak-package.XXXXXX)"
installed_by_us=""
cleanup() {
    if [ -n "$installed_by_us" ]; then
        dpkg -r runpak > /dev/null || echo "check-package: could not remove the runpak package" >&2
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
    echo "check-package: FAILED: $*" >&2
    exit 1
}
ok() { echo "ok: $*"; }

rm -rf "$build"
cmake -S . -B "$build" -DRUNPAK_TESTS=OFF -DRUNPAK_WERROR=ON -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)" > /dev/null
(cd "$build" && cpack -G DEB > /dev/null)
set -- "$build"/runpak_*.deb
[ -f "$1" ] && [ $# -eq 1 ] || fail "expected one package in $build, found: $*"
deb="$1"
ok "built $deb"

depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
for lib in libxml2 libpci; do
    echo "$depends" | grep -Eq "(^|, )$lib[^,]* \(>= [^)]+\)" || fail "Depends lacks $lib: $depends"
done
[ "$recommends" = "pci.ids" ] || fail "Recommends is '$recommends', not pci.ids"
ok "Depends: $depends"
ok "Recommends: $recommends"

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/sbin/runpak ./usr/share/man/man8/runpak.8 ./usr/share/doc/runpak/README.md ./usr/share/doc/runpak/guide.md; do
    echo "$contents" | grep -qx "$f" || fail "the package lacks $f"
done
ok "the package holds the program, the manual page, the README and the guide"

usage_first="USAGE: runpak [ -s ] [ -s [ -F ] ] [ -y ] [ -d ] [ -c ] [ -h ]"

# Runs "$1 -h" in an empty directory: status 1 and the seven usage lines,
# nothing else (no banner, no event log).
check_help() {
    mkdir -p "$tmp/empty"
    status=0
    (cd "$tmp/empty" && "$1" -h) > "$tmp/help.out" 2> "$tmp/help.err" || status=$?
    [ "$status" -eq 1 ] || fail "$1 -h ended with status $status, not 1"
    [ "$(head -n 1 "$tmp/help.out")" = "$usage_first" ] || fail "$1 -h printed: $(cat "$tmp/help.out")"
    [ "$(wc -l < "$tmp/help.out")" -eq 7 ] || fail "$1 -h printed $(wc -l < "$tmp/help.out") lines, not 7"
    [ ! -s "$tmp/help.err" ] || fail "$1 -h wrote to standard error: $(cat "$tmp/help.err")"
    [ -z "$(ls -A "$tmp/empty")" ] || fail "$1 -h left files behind: $(ls -A "$tmp/empty")"
    ok "$1 -h: status 1 and the usage text"
}

# Checks a rendering of the manual page (standard input).
check_man() {
    cat > "$tmp/man.out"
    grep -q "runpak - keep the firmware of a server's network adapters up to date" "$tmp/man.out" ||
        fail "$1 shows no NAME line: $(head -n 5 "$tmp/man.out")"
    for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES "SEE ALSO"; do
        grep -q "^$section" "$tmp/man.out" || fail "$1 lacks the section $section"
    done
    ok "$1 renders the manual page"
}

if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W runpak > /dev/null 2>&1; then
    # Containers often exclude manual pages and docs from dpkg; these are ours.
    dpkg -i --path-include='/usr/share/man/man8/runpak.8*' --path-include='/usr/share/doc/runpak/*' "$deb" > /dev/null
    installed_by_us=1
    [ "$(command -v runpak)" = /usr/sbin/runpak ] || fail "runpak is not /usr/sbin/runpak after dpkg -i"
    ok "dpkg -i installed /usr/sbin/runpak"
    check_help runpak
    MANPAGER=cat man 8 runpak 2> "$tmp/man.err" | check_man "man 8 runpak"
else
    # Not root, or a runpak package already present: unpack instead.
    reason="not root"
    [ "$(id -u)" -ne 0 ] || reason="a runpak package is already installed"
    dpkg -x "$deb" "$tmp/root"
    ok "dpkg -x unpacked the package instead of installing it ($reason)"
    check_help "$tmp/root/usr/sbin/runpak"
    MANPAGER=cat man -l "$tmp/root/usr/share/man/man8/runpak.8" 2> "$tmp/man.err" | check_man "man -l (unpacked)"
fi

cmake --install "$build" --prefix "$tmp/prefix" > /dev/null
for f in sbin/runpak share/man/man8/runpak.8 share/doc/runpak/README.md share/doc/runpak/guide.md; do
    [ -f "$tmp/prefix/$f" ] || fail "cmake --install did not install $f"
done
check_help "$tmp/prefix/sbin/runpak"
MANPATH="$tmp/prefix/share/man" MANPAGER=cat man 8 runpak 2> "$tmp/man.err" | check_man "man 8 runpak (MANPATH=DIR/share/man)"

echo "check-package: all checks passed"

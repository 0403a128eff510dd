#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian package the way Debian does and checks what an
# administrator gets:
#   - dpkg-buildpackage -us -uc -b, with Debian's build flags and hardening,
#     warnings as errors and the unit tests (dh_auto_test);
#   - lintian --pedantic reports no error and no warning;
#   - a second build with the same SOURCE_DATE_EPOCH gives the same .deb files;
#   - as root: apt install ./runpak_*.deb, then `runpak --version` and
#     `man 8 runpak` work (the package is removed again at the end).
# Works on a copy of the source tree in a temporary directory.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
top="$(pwd)"
version="$(sed -n 's/^project(runpak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

tmp="$(mktemp -d /tmp/runpak-package.XXXXXX)"
installed_by_us=""
cleanup() {
    if [ -n "$installed_by_us" ]; then
        apt-get remove -y -qq runpak > /dev/null || echo "check-package: could not remove the runpak package" >&2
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

# Both builds run in the same directory, so that only time could tell them
# apart, and SOURCE_DATE_EPOCH (taken from debian/changelog) pins that.
export DEB_BUILD_OPTIONS="werror parallel=$(nproc)"
mkdir -p "$tmp/tree"
git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf - | tar -C "$tmp/tree" -xf -
build() {
    rm -rf "$tmp/src" && mkdir -p "$tmp/src"
    cp -a "$tmp/tree" "$tmp/src/runpak"
    (cd "$tmp/src/runpak" && dpkg-buildpackage -us -uc -b) > "$tmp/build-$1.log" 2>&1 ||
        { tail -n 60 "$tmp/build-$1.log"; fail "dpkg-buildpackage (build $1)"; }
    mkdir -p "$tmp/out-$1"
    mv "$tmp/src"/*.deb "$tmp/src"/*.changes "$tmp/src"/*.buildinfo "$tmp/out-$1/"
}

build 1
deb="$tmp/out-1/runpak_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$tmp/out-1")"
grep -q "100% tests passed" "$tmp/build-1.log" || fail "dh_auto_test ran no tests"
ok "built $(basename "$deb") with the unit tests: $(grep -o '[0-9]* tests failed out of [0-9]*' "$tmp/build-1.log")"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libxml2 libpci3 libssl3; do
    echo "$depends" | grep -Eq "(^|, )$lib \(>= [^)]+\)" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "gpgv, pci.ids" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
[ "$(dpkg-deb -f "$deb" Suggests)" = "mstflint" ] || fail "Suggests: $(dpkg-deb -f "$deb" Suggests)"
ok "Depends: $depends"

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/sbin/runpak ./usr/share/man/man8/runpak.8.gz ./usr/share/doc/runpak/copyright ./usr/share/doc/runpak/changelog.gz; do
    echo "$contents" | grep -qx "$f" || fail "the package lacks $f"
done
ok "the package holds /usr/sbin/runpak, runpak.8, the copyright and the changelog"

# Hardening: bind now, fortified functions, stack protector, PIE.
readelf -d "$tmp/src/runpak/debian/runpak/usr/sbin/runpak" | grep -q 'BIND_NOW' || fail "runpak is not linked with bindnow"
readelf -h "$tmp/src/runpak/debian/runpak/usr/sbin/runpak" | grep -q 'DYN' || fail "runpak is not PIE"
nm -D "$tmp/src/runpak/debian/runpak/usr/sbin/runpak" | grep -q '__stack_chk_fail' || fail "runpak has no stack protector"
nm -D "$tmp/src/runpak/debian/runpak/usr/sbin/runpak" | grep -q '_chk@' || fail "runpak has no fortified calls"
ok "hardened: bindnow, PIE, stack protector, fortify"

lintian --pedantic --fail-on error,warning --tag-display-limit 0 "$tmp/out-1"/*.changes > "$tmp/lintian.out" 2>&1 ||
    { cat "$tmp/lintian.out"; fail "lintian found errors or warnings"; }
ok "lintian --pedantic: no error, no warning$(grep -c '^[IPX]:' "$tmp/lintian.out" | sed 's/^0$//; s/^[1-9][0-9]*$/ (& notes)/')"

build 2
for f in "$tmp/out-1"/*.deb; do
    cmp -s "$f" "$tmp/out-2/$(basename "$f")" || fail "$(basename "$f") differs between two builds"
done
ok "reproducible: two builds gave the same $(ls "$tmp/out-1"/*.deb | wc -l) .deb files"

if [ "$(id -u)" -ne 0 ]; then
    echo "check-package: not root, so the package was not installed"
    exit 0
fi
dpkg-query -W runpak > /dev/null 2>&1 && fail "a runpak package is already installed; remove it first"
cp "$deb" "$tmp/"
# Containers often exclude manual pages from dpkg; this one is checked.
(cd "$tmp" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    -o DPkg::Options::=--path-include='/usr/share/man/man8/runpak.8*' "./$(basename "$deb")") \
    > "$tmp/apt.out" 2>&1 < /dev/null || { cat "$tmp/apt.out"; fail "apt install ./$(basename "$deb")"; }
installed_by_us=1
[ "$(command -v runpak)" = /usr/sbin/runpak ] || fail "runpak is not /usr/sbin/runpak after apt install"
out="$(cd "$tmp" && runpak --version)" || fail "runpak --version ended with status $?"
[ "$out" = "runpak $version" ] || fail "runpak --version printed '$out', not 'runpak $version'"
ok "apt install: runpak --version prints '$out'"
MANPAGER=cat man 8 runpak > "$tmp/man.out" 2> "$tmp/man.err" || fail "man 8 runpak: $(cat "$tmp/man.err")"
for section in NAME SYNOPSIS OPTIONS "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO"; do
    grep -q "^$section" "$tmp/man.out" || fail "man 8 runpak lacks the section $section"
done
grep -q "mstflint(1)" "$tmp/man.out" || fail "man 8 runpak does not point to mstflint(1)"
ok "man 8 runpak shows the manual page"
echo "check-package: all checks passed"

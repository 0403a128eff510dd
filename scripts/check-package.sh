#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds the Debian packages the way Debian does and checks what an
# administrator gets:
#   - dpkg-buildpackage -us -uc -b, with Debian's build flags and hardening,
#     warnings as errors and the unit tests (dh_auto_test), gives two
#     packages: runpak for the servers, runpak-fleet for the controller;
#   - each holds its own files, with the dependencies it needs, and the
#     documents of its own programs, whose links lead to its own files;
#   - lintian --pedantic reports no error and no warning;
#   - a second build with the same SOURCE_DATE_EPOCH gives the same .deb files;
#   - as root: piuparts installs both into a clean base system of this
#     machine's release, from the Debian mirror its apt sources name, then
#     purges them and finds nothing left behind; once without and once with
#     the recommended packages. The base is made on the first run and kept
#     in the build directory ($BUILD_DIR, build/) for a week;
#   - as root: apt install of both, then `runpak --version`, `man 8 runpak`,
#     `runpak-fleet --help` and `ansible-doc -t role ferrowave.runpak.runpak`
#     with no configuration, and the autopkgtest (debian/tests: the
#     end-to-end tests against the installed programs, null runner). Both
#     packages are removed again at the end.
# Works on a copy of the source tree in a temporary directory.
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
top="$(pwd)"
version="$(sed -n 's/^project(runpak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"

tmp="$(mktemp -d /tmp/runpak-package.XXXXXX)"
installed_by_us=""
new_base=""
cleanup() {
    if [ -n "$installed_by_us" ]; then
        # Purged: /etc/runpak/trusted.d/README is a configuration file.
        apt-get purge -y -qq runpak runpak-fleet > /dev/null ||
            echo "check-package: could not remove the runpak packages" >&2
    fi
    # A piuparts stopped midway may leave its chroot's mounts (proc,
    # dev/pts) behind: unmount them, deepest first, before removing.
    awk -v t="$tmp/" 'index($2, t) == 1 { print $2 }' /proc/self/mounts | sort -r |
        while read -r m; do umount -l "$m" || true; done
    rm -rf --one-file-system "$tmp"
    [ -z "$new_base" ] || rm -f "$new_base"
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
# At most 4 jobs: the machine is shared.
jobs="$(nproc)"
[ "$jobs" -gt 4 ] && jobs=4
export DEB_BUILD_OPTIONS="werror parallel=$jobs"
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
arch="$(dpkg --print-architecture)"
deb="$tmp/out-1/runpak_${version}_$arch.deb"
fleet_deb="$tmp/out-1/runpak-fleet_${version}_$arch.deb"
for f in "$deb" "$fleet_deb"; do
    [ -f "$f" ] || fail "no $(basename "$f"): $(ls "$tmp/out-1")"
done
grep -q "100% tests passed" "$tmp/build-1.log" || fail "dh_auto_test ran no tests"
ok "built $(basename "$deb") and $(basename "$fleet_deb") with the unit tests: $(grep -o '[0-9]* tests failed out of [0-9]*' "$tmp/build-1.log")"

field() { dpkg-deb -f "$1" "$2"; }
depends="$(field "$deb" Depends)"
for lib in libxml2 libpci3 libssl3; do
    echo "$depends" | grep -Eq "(^|, )$lib \(>= [^)]+\)" || fail "Depends lacks $lib: $depends"
done
echo "$depends" | grep -Eq "(^|, )libsystemd0( |,|$)" || fail "Depends lacks libsystemd0: $depends"
[ "$(field "$deb" Recommends)" = "gpgv, iproute2, mstflint, pci.ids" ] || fail "runpak Recommends: $(field "$deb" Recommends)"
[ -z "$(field "$deb" Suggests)" ] || fail "runpak Suggests: $(field "$deb" Suggests)"
[ "$(field "$fleet_deb" Recommends)" = "ansible-core" ] || fail "runpak-fleet Recommends: $(field "$fleet_deb" Recommends)"
ok "Depends: $depends; Recommends: $(field "$deb" Recommends)"

# Each package its own files: the server's tools in runpak, the
# controller's in runpak-fleet, nothing in both.
contents() { dpkg-deb -c "$1" | awk '{print $NF}'; }
holds() {
    list="$(contents "$1")"
    shift
    for f in "$@"; do
        echo "$list" | grep -qx "$f" || fail "the package lacks $f"
    done
}
collection=./usr/share/ansible/collections/ansible_collections/ferrowave/runpak
holds "$deb" ./usr/sbin/runpak ./usr/share/man/man8/runpak.8.gz ./usr/share/doc/runpak/copyright \
    ./usr/sbin/runpak-activate ./usr/share/man/man8/runpak-activate.8.gz \
    ./usr/sbin/runpak-config ./usr/share/man/man8/runpak-config.8.gz \
    ./usr/share/doc/runpak/changelog.gz ./usr/share/doc/runpak/README.md \
    ./usr/share/doc/runpak/doc/guide.md ./etc/runpak/trusted.d/README \
    ./usr/share/doc/runpak/examples/NICFWData.xml ./usr/share/doc/runpak/examples/SHA256SUMS \
    ./usr/share/doc/runpak/examples/inventory.yml ./usr/share/doc/runpak/examples/group_vars/runpak_servers.yml
holds "$fleet_deb" ./usr/bin/runpak-fleet ./usr/bin/runpak-catalog \
    ./usr/share/man/man1/runpak-fleet.1.gz ./usr/share/man/man1/runpak-catalog.1.gz \
    ./usr/share/doc/runpak-fleet/copyright "$collection/galaxy.yml" \
    "$collection/playbooks/rollout.yml" "$collection/roles/runpak/meta/argument_specs.yml"
# The documents: each package those of its own programs, with every picture
# they show; none for developers (tests, benchmarks, contributing).
documents() { contents "$1" | grep -E '\.(md|png)$' | LC_ALL=C sort | tr '\n' ' '; }
[ "$(documents "$deb")" = "./usr/share/doc/runpak/README.md ./usr/share/doc/runpak/doc/activation.md \
./usr/share/doc/runpak/doc/adapter-config.md ./usr/share/doc/runpak/doc/guide.md ./usr/share/doc/runpak/doc/image-integrity.md \
./usr/share/doc/runpak/examples/README.md " ] || fail "runpak's documents: $(documents "$deb")"
[ "$(documents "$fleet_deb")" = "$collection/CHANGELOG.md $collection/README.md \
./usr/share/doc/runpak-fleet/catalog-check.md ./usr/share/doc/runpak-fleet/fleet-page.png \
./usr/share/doc/runpak-fleet/fleet.md " ] || fail "runpak-fleet's documents: $(documents "$fleet_deb")"
[ "$(contents "$deb" | grep '^./etc/runpak/trusted.d/.' )" = ./etc/runpak/trusted.d/README ] ||
    fail "/etc/runpak/trusted.d holds more than its README: $(contents "$deb" | grep '^./etc/runpak/trusted.d/.')"
both="$( { contents "$deb" | grep -v '/$'; contents "$fleet_deb" | grep -v '/$'; } | sort | uniq -d)"
[ -z "$both" ] || fail "in both packages: $both"
contents "$fleet_deb" | grep -q '^./usr/sbin/' && fail "runpak-fleet holds a server program: $(contents "$fleet_deb" | grep '^./usr/sbin/')"
contents "$deb" | grep -q -e '^./usr/bin/' -e '^./usr/share/ansible/' && fail "runpak holds a controller's file"
ok "runpak holds the server's files (runpak, runpak-activate, their pages, trusted.d, guides, examples), runpak-fleet the controller's (runpak-fleet, runpak-catalog, their guides, the collection)"

# Either package may be installed alone: the links of its documents must
# lead to its own files.
mkdir -p "$tmp/unpacked"
for f in "$deb" "$fleet_deb"; do
    name="$(field "$f" Package)"
    dpkg-deb -x "$f" "$tmp/unpacked/$name"
    python3 scripts/check-doc-links.py "$tmp/unpacked/$name" || fail "broken links in the documents of $name"
done
ok "every relative link of the installed documents leads to a file of the same package"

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
    echo "check-package: not root, so neither piuparts ran nor were the packages installed"
    exit 0
fi

# piuparts: both packages into a clean base system of this machine's
# release, then purged, and nothing may be left behind; once as apt installs
# them by default, once with their recommended packages (mstflint,
# ansible-core, ...). The mirror is the one the apt sources name for the
# release. The first run lets piuparts debootstrap the base (minbase) and
# save it; later runs start from that, which is replaced after a week.
codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
[ -n "$codename" ] || fail "piuparts: /etc/os-release names no VERSION_CODENAME"
mirror="$(python3 scripts/debian-mirror.py "$codename")" || fail "piuparts: no Debian mirror of $codename main in the apt sources"
build_dir="${BUILD_DIR:-build}"
case "$build_dir" in /*) ;; *) build_dir="$top/$build_dir" ;; esac
base="$build_dir/piuparts/$codename-$arch.tgz"
mkdir -p "$build_dir/piuparts" "$tmp/piuparts"
find "$base" -mtime +6 -delete 2> /dev/null || true
piuparts_run() {
    name="$1"
    shift
    piuparts --distribution "$codename" --mirror "$mirror main" --tmpdir "$tmp/piuparts" "$@" "$deb" "$fleet_deb" \
        > "$tmp/piuparts-$name.out" 2>&1 < /dev/null || { tail -n 60 "$tmp/piuparts-$name.out"; fail "piuparts ($name)"; }
    grep -q "PASS: Installation and purging test" "$tmp/piuparts-$name.out" ||
        { tail -n 60 "$tmp/piuparts-$name.out"; fail "piuparts ($name) ran no installation and purging test"; }
}
if [ -f "$base" ]; then
    made="from the saved base"
    piuparts_run default --basetgz "$base"
else
    # Saved beside the cache under another name, renamed once piuparts
    # passed: an interrupted run leaves no half-written base to start from.
    made="base made now and saved"
    new_base="$build_dir/piuparts/.$codename-$arch.tgz.new"
    piuparts_run default --save "$new_base"
    mv "$new_base" "$base"
    new_base=""
fi
piuparts_run recommends --basetgz "$base" --install-recommends
ok "piuparts ($codename, $made): installed and purged in a clean chroot, without and with the recommended packages"

for p in runpak runpak-fleet; do
    dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q " installed$" &&
        fail "a $p package is already installed; remove it first"
done
cp "$deb" "$fleet_deb" "$tmp/"
# Containers often exclude manual pages and documents from dpkg; these are checked.
(cd "$tmp" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=600 \
    -o DPkg::Options::=--path-include='/usr/share/man/man[18]/runpak*' \
    -o DPkg::Options::=--path-include='/usr/share/doc/runpak/*' \
    "./$(basename "$deb")" "./$(basename "$fleet_deb")") \
    > "$tmp/apt.out" 2>&1 < /dev/null || { cat "$tmp/apt.out"; fail "apt install ./$(basename "$deb") ./$(basename "$fleet_deb")"; }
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

# The controller's side, as a fresh user without any Ansible configuration
# finds it: an empty home, no ANSIBLE_* variables, another directory.
mkdir -p "$tmp/home" "$tmp/elsewhere"
clean() { (cd "$tmp/elsewhere" && env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$tmp/home" LC_ALL=C.UTF-8 "$@"); }
clean runpak-fleet --help > "$tmp/fleet-help.out" 2>&1 || fail "runpak-fleet --help: $(cat "$tmp/fleet-help.out")"
grep -q "runpak-fleet" "$tmp/fleet-help.out" || fail "runpak-fleet --help printed: $(cat "$tmp/fleet-help.out")"
ok "runpak-fleet --help"
clean ansible-doc -t role ferrowave.runpak.runpak > "$tmp/ansible-doc.out" 2>&1 ||
    { cat "$tmp/ansible-doc.out"; fail "ansible-doc -t role ferrowave.runpak.runpak"; }
for entry in discover review plan; do
    grep -q "^ENTRY POINT: $entry - " "$tmp/ansible-doc.out" || fail "ansible-doc shows no entry point $entry: $(cat "$tmp/ansible-doc.out")"
done
# The rollout's later steps take the options that plan checks.
grep -q "^- runpak_activation$" "$tmp/ansible-doc.out" || fail "ansible-doc shows no runpak_activation: $(cat "$tmp/ansible-doc.out")"
ok "ansible-doc -t role ferrowave.runpak.runpak finds the collection without configuration"

# The package's own tests against what was installed; the null runner runs
# them on this machine (they need root for their mount namespaces).
autopkgtest --output-dir "$tmp/autopkgtest" "$deb" "$fleet_deb" "$tmp/tree/" -- null \
    > "$tmp/autopkgtest.out" 2>&1 || { tail -n 80 "$tmp/autopkgtest.out"; fail "autopkgtest"; }
grep -q "^e2e  *PASS" "$tmp/autopkgtest/summary" || { cat "$tmp/autopkgtest/summary"; fail "autopkgtest: e2e did not pass"; }
ok "autopkgtest: $(grep -o '[0-9]* tests failed out of [0-9]*' "$tmp/autopkgtest.out" | tail -n 1) end-to-end tests of the installed programs"
echo "check-package: all checks passed"

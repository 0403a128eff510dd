#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""hide-other-packages.py NAMED UPPER STATUS

Makes overlay whiteouts in UPPER (UPPER/usr/..., UPPER/etc/...) for the
files of every installed package that a fresh machine with the install step
would not have: one that the packages listed in the file NAMED (those of
scripts/install-deps.sh) do not pull in as a dependency (or as a
recommendation, where apt installs those) and that is not part of the base
system (priority required or important). What a kept package ships as well
stays: a file, or a directory with any of its files. A directory of hidden
packages alone goes as a whole, as on the fresh machine (an empty one would
still be found: Python imports it as a package). STATUS gets dpkg's status
file without the hidden packages, so that dpkg does not name them either.
Prints the hidden packages. Run by scripts/check-test-deps.sh in a mount namespace of its own,
which mounts UPPER over /usr and /etc and STATUS over /var/lib/dpkg/status."""

import os
import re
import stat
import subprocess
import sys
import textwrap

TOPS = ("usr", "etc")
# On a merged /usr these are links into it; dpkg lists files by either name.
MERGED = re.compile(r"^/(bin|sbin|lib|lib32|lib64|libx32)/")


def names(field):
    """Every package named in a relation field, each alternative (whichever
    is installed counts), without versions or architecture qualifiers."""
    return {re.split(r"[\s(:]", alt.strip(), maxsplit=1)[0]
            for alt in re.split(r"[,|]", field) if alt.strip()}


def installs_recommends():
    out = subprocess.run(["apt-config", "shell", "value", "APT::Install-Recommends"],
                         capture_output=True, text=True, check=True).stdout
    value = out.partition("=")[2].strip().strip("'").lower()
    return value not in ("0", "false", "no", "off")


def installed_packages():
    """Package -> (priority, the names it pulls in); and virtual name -> providers."""
    with_recommends = installs_recommends()
    out = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Abbrev}\t${Package}\t${Priority}\t"
                          "${Pre-Depends}, ${Depends}\t${Recommends}\t${Provides}\n"],
                         capture_output=True, text=True, check=True).stdout
    installed, provided_by = {}, {}
    for line in out.splitlines():
        status, package, priority, depends, recommends, provides = line.split("\t")
        if not status.startswith("ii"):
            continue
        wanted = names(depends) | (names(recommends) if with_recommends else set())
        old = installed.get(package, (priority, set()))
        installed[package] = (priority, old[1] | wanted)
        for virtual in names(provides):
            provided_by.setdefault(virtual, set()).add(package)
    return installed, provided_by


def kept_packages(named, installed, provided_by):
    kept = set()
    todo = [p for p, (priority, _) in installed.items() if priority in ("required", "important")]
    todo += [p for p in named if p in installed]
    while todo:
        package = todo.pop()
        if package in kept:
            continue
        kept.add(package)
        for name in installed[package][1]:
            todo += [p for p in {name} | provided_by.get(name, set()) if p in installed]
    return kept


def files_of(packages):
    if not packages:
        return set()
    out = subprocess.run(["dpkg-query", "-L", *sorted(packages)], capture_output=True,
                         text=True).stdout
    # Lines that are paths, not the notes on diversions.
    return {MERGED.sub(r"/usr/\1/", line) for line in out.splitlines() if line.startswith("/")}


def ancestors(path):
    while path != "/":
        path = os.path.dirname(path)
        yield path


def write_status_without(hidden, status):
    with open("/var/lib/dpkg/status", encoding="utf-8") as f:
        paragraphs = f.read().split("\n\n")
    with open(status, "w", encoding="utf-8") as f:
        for paragraph in paragraphs:
            package = re.search(r"^Package: (\S+)$", paragraph, re.MULTILINE)
            if paragraph.strip() and not (package and package.group(1) in hidden):
                f.write(paragraph.strip("\n") + "\n\n")


def main():
    named_file, upper, status = sys.argv[1:]
    with open(named_file, encoding="utf-8") as f:
        named = set(f.read().split())
    installed, provided_by = installed_packages()
    hidden = set(installed) - kept_packages(named, installed, provided_by)
    count = 0
    gone = set()  # directories hidden as a whole
    for path in sorted(files_of(hidden) - files_of(set(installed) - hidden)):
        if path.split("/")[1] not in TOPS or not os.path.lexists(path):
            continue
        if any(parent in gone for parent in ancestors(path)):
            continue
        if os.path.isdir(path) and not os.path.islink(path):
            gone.add(path)
        whiteout = os.path.join(upper, path[1:])
        os.makedirs(os.path.dirname(whiteout), exist_ok=True)
        # A character device 0/0 in the upper directory hides the lower file.
        os.mknod(whiteout, 0o600 | stat.S_IFCHR, os.makedev(0, 0))
        count += 1
    write_status_without(hidden, status)
    print(f"hiding {count} files and directories of {len(hidden)} packages that the install step "
          "does not install:")
    print(textwrap.fill(" ".join(sorted(hidden)), initial_indent="    ", subsequent_indent="    ",
                        break_on_hyphens=False))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""debian-mirror.py CODENAME: prints the Debian mirror that this machine's
apt sources name for CODENAME (its main component, binary packages), for
debootstrap and piuparts. Reads the files apt reads (apt-config names them,
so APT_CONFIG moves them): the one-line sources.list and *.list files and
the deb822 *.sources files. Ends with status 1 when no source fits."""
import os
import re
import shlex
import subprocess
import sys

# apt reads only the files of sources.list.d whose names are made of these.
PART_NAME = re.compile(r"^[A-Za-z0-9_.-]+\.(list|sources)$")
# What debootstrap can fetch from; apt's other methods (cdrom:, mirror+...)
# it cannot.
FETCHABLE = re.compile(r"^(https?|file)://")


def source_files():
    """The sources.list and the parts, in the order apt reads them."""
    out = subprocess.run(
        ["apt-config", "shell", "LIST", "Dir::Etc::sourcelist/f", "PARTS", "Dir::Etc::sourceparts/d"],
        check=True, capture_output=True, text=True).stdout
    paths = {}
    for line in out.splitlines():
        name, _, value = line.partition("=")
        paths[name] = shlex.split(value)[0] if value else ""
    files = [paths.get("LIST", "")]
    parts = paths.get("PARTS", "")
    if parts and os.path.isdir(parts):
        files += [os.path.join(parts, n) for n in sorted(os.listdir(parts)) if PART_NAME.match(n)]
    return [f for f in files if f and os.path.isfile(f)]


def one_line_entries(text):
    """(types, uris, suites, components, enabled) of each 'deb [options] URI
    suite components...' line."""
    for line in text.splitlines():
        line = line.split("#", 1)[0]
        options = " ".join(re.findall(r"\[([^\]]*)\]", line))
        words = re.sub(r"\[[^\]]*\]", " ", line).split()
        if len(words) < 3:
            continue
        enabled = not re.search(r"(^|\s)enabled=no(\s|$)", options)
        yield [words[0]], [words[1]], [words[2]], words[3:], enabled


def deb822_entries(text):
    """The same of each stanza of a deb822 .sources file."""
    for stanza in re.split(r"\n[ \t]*\n", text):
        fields = {}
        name = None
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and name:
                fields[name] += " " + line.strip()
                continue
            name, sep, value = line.partition(":")
            if not sep:
                name = None
                continue
            name = name.strip().lower()
            fields[name] = value.strip()
        if "uris" not in fields:
            continue
        enabled = fields.get("enabled", "yes").lower() not in ("no", "false", "0")
        yield (fields.get("types", "").split(), fields["uris"].split(),
               fields.get("suites", "").split(), fields.get("components", "").split(), enabled)


def mirror(codename):
    for path in source_files():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        entries = deb822_entries(text) if path.endswith(".sources") else one_line_entries(text)
        for types, uris, suites, components, enabled in entries:
            if enabled and "deb" in types and codename in suites and "main" in components:
                for uri in uris:
                    if FETCHABLE.match(uri):
                        return uri.rstrip("/")
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: debian-mirror.py CODENAME", file=sys.stderr)
        return 2
    found = mirror(sys.argv[1])
    if not found:
        print(f"debian-mirror: no apt source names a mirror of {sys.argv[1]} main", file=sys.stderr)
        return 1
    print(found)
    return 0


if __name__ == "__main__":
    sys.exit(main())

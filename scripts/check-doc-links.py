#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""check-doc-links.py DIR...: every relative link of the Markdown files
under each DIR names a file or directory under the same DIR: a link that
leaves it counts as broken even when its target exists elsewhere, so that
DIR can be one package's unpacked files. Prints each broken link (file,
line, target) and ends with status 1 when there is one."""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")


def broken_links(top):
    top = os.path.realpath(top)
    for root, _dirs, files in os.walk(top):
        for name in sorted(files):
            if not name.endswith(".md"):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    for target in LINK.findall(line):
                        if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                            continue
                        where = os.path.realpath(os.path.join(root, target.split("#", 1)[0]))
                        if os.path.commonpath([top, where]) != top or not os.path.exists(where):
                            yield path, number, target


def main():
    if len(sys.argv) < 2:
        print("usage: check-doc-links.py DIR...", file=sys.stderr)
        return 2
    found = 0
    for top in sys.argv[1:]:
        if not os.path.isdir(top):
            print(f"{top}: no such directory", file=sys.stderr)
            found += 1
            continue
        for path, number, target in broken_links(top):
            print(f"{path}:{number}: broken link {target}", file=sys.stderr)
            found += 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""scripts/debian-mirror.py against apt sources written for each case: an
apt configuration (APT_CONFIG) moves sources.list and sources.list.d into a
scratch directory, and apt-config tells the script where they are."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "scripts", "debian-mirror.py")

DEB822_MIXED = """\
Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb-src
URIs: http://sources-only.example/debian
Suites: bookworm
Components: main

Types: deb
# The security archive is no mirror of the release itself.
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main

Types: deb
URIs: http://contrib-only.example/debian
Suites: bookworm
Components: contrib

Types: deb deb-src
URIs: http://mirror.example/debian/
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"""

# Each case: (what it breaks, sources.list, {part file: text}, expected
# mirror or None).
CASES = [
    ("one-line with options in brackets",
     "# a comment\ndeb [arch=amd64 signed-by=/k.gpg] http://one.example/debian bookworm main\n", {},
     "http://one.example/debian"),
    ("deb822: disabled, deb-src only, another suite, another component are passed over",
     "", {"debian.sources": DEB822_MIXED}, "http://mirror.example/debian"),
    ("sources.list comes before the parts",
     "deb http://first.example/debian bookworm main\n",
     {"a.sources": "Types: deb\nURIs: http://second.example/debian\nSuites: bookworm\nComponents: main\n"},
     "http://first.example/debian"),
    ("parts in the order of their names; apt skips other names, so does the script",
     "", {"b.list": "deb http://b.example/debian bookworm main\n",
          "a.list.disabled": "deb http://ignored.example/debian bookworm main\n",
          "c.sources": "Types: deb\nURIs: http://c.example/debian\nSuites: bookworm\nComponents: main\n"},
     "http://b.example/debian"),
    ("a method debootstrap cannot use (cdrom) is passed over",
     "deb cdrom:[Debian 12]/ bookworm main\ndeb https://tls.example/debian bookworm main\n", {},
     "https://tls.example/debian"),
    ("one-line entry disabled by its options",
     "deb [enabled=no] http://off.example/debian bookworm main\n", {}, None),
    ("deb822 field names in any case, a folded value",
     "", {"x.sources": "types: deb\nuris: http://folded.example/debian\nsuites: sid\n bookworm\ncomponents: main\n"},
     "http://folded.example/debian"),
    ("no source for the release",
     "deb http://other.example/debian trixie main\n", {}, None),
]


class DebianMirror(unittest.TestCase):
    def run_script(self, sources_list, parts):
        with tempfile.TemporaryDirectory() as scratch:
            os.mkdir(os.path.join(scratch, "parts"))
            with open(os.path.join(scratch, "sources.list"), "w", encoding="utf-8") as f:
                f.write(sources_list)
            for name, text in parts.items():
                with open(os.path.join(scratch, "parts", name), "w", encoding="utf-8") as f:
                    f.write(text)
            config = os.path.join(scratch, "apt.conf")
            with open(config, "w", encoding="utf-8") as f:
                f.write(f'Dir::Etc::sourcelist "{scratch}/sources.list";\n'
                        f'Dir::Etc::sourceparts "{scratch}/parts";\n')
            return subprocess.run([sys.executable, SCRIPT, "bookworm"], capture_output=True, text=True,
                                  env=dict(os.environ, APT_CONFIG=config))

    def test_cases(self):
        for what, sources_list, parts, expected in CASES:
            with self.subTest(what):
                result = self.run_script(sources_list, parts)
                if expected is None:
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, "")
                    self.assertIn("no apt source names a mirror of bookworm main", result.stderr)
                else:
                    self.assertEqual((result.returncode, result.stdout), (0, expected + "\n"), result.stderr)


if __name__ == "__main__":
    unittest.main()

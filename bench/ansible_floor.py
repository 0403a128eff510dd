#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""What Ansible itself costs a rollout of N servers (default 300), without
runpak, the collection or simulated adapters: bare playbooks on local hosts
with the shape of a canary rollout ([1, '10%', '100%'], a fork per server,
pipelining), each step a bare task.

    python3 bench/ansible_floor.py [--servers N] [--burn-s S] [--keep]

It prints one Markdown table: each shape's wall time against the ideal
(batches x S, the burn a bare "sleep S" stands for), and the cost of one
more per-server task, skipped. These are floors for the collection's
rollout (bench/fleet_rollout.py) on the same machine: every step it keeps
apart costs at least what the bare task here costs. Needs ansible-core;
no root.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

PLAN_PLAY = """
- name: Plan
  hosts: all
  gather_facts: false
  tasks:
    - {name: argument check (a per-server step), ansible.builtin.debug: {msg: x}, when: false}
    - {name: plans, ansible.builtin.set_fact: {burning: "{{ ansible_play_hosts_all }}"}, run_once: true}
    - name: batches
      ansible.builtin.add_host: {name: "{{ item }}", groups: burn}
      loop: "{{ burning }}"
      run_once: true
      changed_when: false
"""

BURN_PLAY = """
- name: Burn
  hosts: %(hosts)s
  gather_facts: false
  serial: [1, '10%%', '100%%']
  tasks:
%(steps)s
"""

VERDICT = """
    - {name: verdict, ansible.builtin.set_fact: {summed: "{{ inventory_hostname }}"}}
    - name: gather
      ansible.builtin.set_fact: {batch: "{{ ansible_play_batch | map('extract', hostvars, 'summed') | list }}"}
      run_once: true
    - {name: keep, ansible.builtin.command: "true", run_once: true}
"""

LAST_PLAY = """
- name: Sum up
  hosts: all
  gather_facts: false
  tasks:
    - {name: summary, ansible.builtin.command: "true", run_once: true}
"""


APART = "ship, burn, activation apart; argument check, verdict"


def shapes(burn_s, archive, bundle):
    sleep = "    - {name: burn, ansible.builtin.raw: sleep %s}\n" % burn_s
    skipped = "".join("    - {name: skipped %d, ansible.builtin.debug: {msg: x}, when: false}\n" % i
                      for i in range(5))
    separate = ("    - {name: ship, ansible.builtin.copy: {src: %s, dest: \"{{ workdir }}/\"}}\n" % archive
                + sleep + "    - {name: activation, ansible.builtin.raw: \"true\"}\n" + VERDICT)
    one = "    - {name: ship burn activation, ansible.builtin.script: \"%s {{ workdir }}\"}\n" % bundle + VERDICT
    return [
        ("a burn alone: one per-server task", BURN_PLAY % {"hosts": "all", "steps": sleep}),
        ("the same and 5 skipped per-server tasks", BURN_PLAY % {"hosts": "all", "steps": sleep + skipped}),
        (APART,
         PLAN_PLAY + BURN_PLAY % {"hosts": "burn", "steps": separate} + LAST_PLAY),
        ("ship, burn and activation as one step; argument check, verdict",
         PLAN_PLAY + BURN_PLAY % {"hosts": "burn", "steps": one} + LAST_PLAY),
    ]


def run_floor(servers, burn_s, archive_kb=2048, only=None, keep=False):
    """Runs the shapes (or only the one titled only) on servers local hosts
    with burns of burn_s seconds: [(title, wall seconds)], and the
    directory when keep is set (else None)."""
    root = tempfile.mkdtemp(prefix="ansible-floor-")
    archive = os.path.join(root, "images.tar")
    with open(archive, "wb") as f:
        f.write(os.urandom(archive_kb * 1024))
    # The archive behind a shell header that unpacks it and burns.
    bundle = os.path.join(root, "bundle.sh")
    with open(bundle, "wb") as f:
        f.write(b"#!/bin/sh\ntail -n +4 \"$0\" > \"$1/images.tar\" || exit 1\nsleep %s; exit 0\n"
                % str(burn_s).encode())
        with open(archive, "rb") as a:
            shutil.copyfileobj(a, f)
    with open(os.path.join(root, "inventory"), "w") as f:
        f.write("[all]\n")
        for i in range(servers):
            workdir = os.path.join(root, "h%04d" % i)
            os.makedirs(workdir)
            f.write("h%04d ansible_connection=local ansible_python_interpreter=/usr/bin/python3 workdir=%s\n"
                    % (i, workdir))
    env = dict(os.environ, ANSIBLE_PIPELINING="1", ANSIBLE_HOST_KEY_CHECKING="0",
               ANSIBLE_RETRY_FILES_ENABLED="0", ANSIBLE_LOCAL_TEMP=os.path.join(root, "tmp"))
    # Whatever the caller's environment adds (a callback, another config)
    # would not be the floor.
    for name in ["ANSIBLE_CONFIG", "ANSIBLE_CALLBACKS_ENABLED"]:
        env.pop(name, None)

    rows = []
    for title, playbook in shapes(burn_s, archive, bundle):
        if only is not None and title != only:
            continue
        path = os.path.join(root, "playbook.yml")
        with open(path, "w") as f:
            f.write("---" + playbook)
        t = time.monotonic()
        r = subprocess.run(["ansible-playbook", "-i", os.path.join(root, "inventory"), "-f", str(servers), path],
                           env=env, cwd=root, capture_output=True, text=True)
        wall = time.monotonic() - t
        if r.returncode != 0:
            raise RuntimeError("%s: ansible-playbook ended with status %d\n%s\n%s"
                               % (title, r.returncode, r.stdout[-3000:], r.stderr[-3000:]))
        rows.append((title, wall))
    if keep:
        return rows, root
    shutil.rmtree(root, ignore_errors=True)
    return rows, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--servers", type=int, default=300)
    parser.add_argument("--burn-s", type=int, default=5)
    parser.add_argument("--archive-kb", type=int, default=2048, help="size of the image archive shipped")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    try:
        rows, kept = run_floor(args.servers, args.burn_s, args.archive_kb, keep=args.keep)
    except RuntimeError as e:
        print(e)
        return 2
    ideal = 3 * args.burn_s
    print("| Shape (%d local hosts, forks %d, burns of %d s, ideal %d s) | Wall | Ratio to the ideal |"
          % (args.servers, args.servers, args.burn_s, ideal))
    print("|---|---|---|")
    for title, wall in rows:
        print("| %s | %.1f s | %.2f |" % (title, wall, wall / ideal))
    print("| one more per-server task, skipped | %.2f s | %.2f |"
          % ((rows[1][1] - rows[0][1]) / 5, (rows[1][1] - rows[0][1]) / 5 / ideal))
    if kept:
        print("kept:", kept)
    return 0


if __name__ == "__main__":
    sys.exit(main())

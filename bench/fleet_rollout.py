#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The collection's pace on simulated servers: discovery and rollout of N
servers (default 300) with burns of 5 s, through the real playbooks.

    sudo RUNPAK=build/runpak RUNPAK_FLEET=build/runpak-fleet \
        MSTFLINT_STANDIN=build/tests/standin/mstflint-standin \
        RUNPAK_ACTIVATE=... DEVLINK_STANDIN=... MSTFWRESET_STANDIN=... \
        RUNPAK_CONFIG=... MSTCONFIG_STANDIN=... (bench/README.md) \
        python3 bench/fleet_rollout.py [--servers N] [--forks F] [--burn-ms MS] [--keep]

It prints one Markdown table: discovery wall time; rollout wall time against
the ideal of the same run (batches x mean wall time of one runpak -u, as the
servers measured it); and the bytes that reached a server's nic_fw/ against
its planned images plus catalog, digest list and flash tool. Ends with
status 1 when a goal is missed (discovery <= 60 s, rollout <= 3x ideal,
bytes <= planned). Root is needed, as for the collection's tests.
"""

import argparse
import math
import os
import resource
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "ansible"))
from fleet import TEN_G, Fleet, install_collection, new_root  # noqa: E402

TIMED = r'''
log="$1"; shift
start=$(date +%s.%N)
"$@"
status=$?
echo "$start $(date +%s.%N) $*" >> "$log"
exit $status
'''


def batches(count, serial):
    """How many batches Ansible's serial list makes of count servers."""
    done, n = 0, 0
    for i, size in enumerate(serial + [serial[-1]] * count):
        if done >= count:
            break
        step = math.ceil(count * int(size[:-1]) / 100) if isinstance(size, str) else size
        done += max(1, step)
        n += 1
    return n


def children_cpu():
    """User and system CPU seconds of the ended children: the playbook with
    everything it started, the simulated servers' work included."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def failed(result, root, playbook):
    """A playbook that failed: its whole output is kept in the fleet's
    directory, which is kept too."""
    path = os.path.join(root, playbook + ".out")
    with open(path, "w") as f:
        f.write(result.out)
    print("%s ended with status %d; its output: %s" % (playbook, result.status, path))
    return 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--servers", type=int, default=300)
    # A batch burns at once only with a fork per server of the largest batch.
    parser.add_argument("--forks", type=int, help="Ansible's forks (default: one per server)")
    parser.add_argument("--burn-ms", type=int, default=5000)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--profile", action="store_true",
                        help="show the slowest tasks of discovery and rollout (ansible.posix.profile_tasks)")
    args = parser.parse_args()
    if args.forks is None:
        args.forks = args.servers

    root = new_root()
    servers = {"n%04d" % i: f"04:00.0 {TEN_G} fw=2.7.1000 burn_delay_ms={args.burn_ms}\n"
               for i in range(args.servers)}
    fleet = Fleet(root, install_collection(root), servers)
    for name in fleet.servers:
        fleet.host_vars.setdefault(name, {})["runpak_command"] = [
            "sh", "-c", TIMED, "sh", os.path.join(fleet.host_dir(name), "runpak-times"),
            os.path.join(HERE, "..", "tests", "ansible", "private-runpak"), fleet.host_dir(name), fleet.runpak]
    fleet._write_inventory(fleet.host_vars)
    cfg = open(os.path.join(root, "ansible.cfg")).read().replace("forks = 6", "forks = %d" % args.forks)
    with open(os.path.join(root, "ansible.cfg"), "w") as f:
        f.write(cfg + "\n[connection]\npipelining = true\n")

    if args.profile:
        os.environ["ANSIBLE_CALLBACKS_ENABLED"] = "ansible.posix.profile_tasks"
    t, cpu = time.monotonic(), children_cpu()
    r = fleet.play("discover", timeout=7200)
    discovery, discovery_cpu = time.monotonic() - t, children_cpu() - cpu
    if r.status != 0:
        return failed(r, root, "discover")
    if args.profile:
        print(r.out[r.out.rfind("PLAY RECAP"):][-2500:])
    t, cpu = time.monotonic(), children_cpu()
    r = fleet.play("rollout", timeout=7200)
    rollout, rollout_cpu = time.monotonic() - t, children_cpu() - cpu
    if r.status != 0:
        return failed(r, root, "rollout")
    if args.profile:
        print(r.out[r.out.rfind("PLAY RECAP"):][-2500:])

    u_times = []
    for name in fleet.servers:
        for line in open(os.path.join(fleet.host_dir(name), "runpak-times")):
            start, end, command = line.split(" ", 2)
            if " -u " in " %s " % command:
                u_times.append(float(end) - float(start))
    burnt = sum(1 for name in fleet.servers if fleet.burns(name))
    n_batches = batches(burnt, [1, "10%", "100%"])
    ideal = n_batches * statistics.mean(u_times)

    # What reached one server's nic_fw/ from the collection, against what it needs.
    sample = fleet.servers[-1]
    shipped = open(fleet.work(sample, "shipped-files.txt")).read().split()
    arrived = sum(os.path.getsize(fleet.work(sample, "nic_fw", f)) for f in shipped)
    needed_files = ["NICFWData.xml", "mstflint"] + fleet.images(sample)
    needed = sum(os.path.getsize(os.path.join(fleet.repository, "nic_fw", f)) for f in needed_files
                 if os.path.exists(os.path.join(fleet.repository, "nic_fw", f)))
    repo = sum(os.path.getsize(os.path.join(fleet.repository, "nic_fw", f))
               for f in os.listdir(os.path.join(fleet.repository, "nic_fw")))

    ok_d, ok_r, ok_b = discovery <= 60, rollout <= 3 * ideal, arrived <= needed
    print("| Line | Measured | Baseline | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|")
    print("| discovery, %d servers, %d forks | %.1f s (CPU %.1f s a server) | - | - | <= 60 s | %s |"
          % (args.servers, args.forks, discovery, discovery_cpu / args.servers, "yes" if ok_d else "NO"))
    print("| rollout, %d burnt in %d batches, %d ms burns | %.1f s (CPU %.1f s a server) | ideal %.1f s (%d x mean -u %.2f s) | %.2f | <= 3 | %s |"
          % (burnt, n_batches, args.burn_ms, rollout, rollout_cpu / args.servers, ideal, n_batches, statistics.mean(u_times),
             rollout / ideal, "yes" if ok_r else "NO"))
    print("| bytes in a server's nic_fw/ from the collection | %d | planned image + catalog + tool %d (whole repository %d) | %.2f | <= 1 | %s |"
          % (arrived, needed, repo, arrived / needed, "yes" if ok_b else "NO"))
    if args.keep:
        print("kept:", root)
    else:
        shutil.rmtree(root, ignore_errors=True)
    return 0 if ok_d and ok_r and ok_b else 1


if __name__ == "__main__":
    sys.exit(main())

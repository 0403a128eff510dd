#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The collection's pace on simulated servers: discovery and rollout of N
servers (default 300) through the real playbooks, with the example
ansible.cfg's forks, side by side with Ansible's own floor.

    sudo RUNPAK=build/runpak RUNPAK_FLEET=build/runpak-fleet RUNPAK_ACTIVATE=build/runpak-activate \
        MSTFLINT_STANDIN=build/tests/standin/mstflint-standin \
        DEVLINK_STANDIN=build/tests/standin/devlink-standin \
        MSTFWRESET_STANDIN=build/tests/standin/mstfwreset-standin \
        RUNPAK_CONFIG=build/runpak-config MSTCONFIG_STANDIN=build/tests/standin/mstconfig-standin \
        python3 bench/fleet_rollout.py [--servers N[,N...]] [--forks F] [--burn-ms MS] [--keep] [--profile]

Per N it prints: discovery wall time; rollout wall time against the ideal
of the same run (batches x mean wall time of one runpak -u, as the servers
measured it); what the rollout spends beyond its ideal against what
bench/ansible_floor.py's "ship, burn, activation apart" shape spends beyond
its own on as many local hosts with burns as long, run just after; and
the bytes that reached a server's nic_fw/ against its planned images plus
catalog, digest list and flash tool. With several N: how much the
rollout's overhead grows per server between the smallest and the largest.
Ends with status 1 when a goal is missed (discovery <= 60 s; rollout <=
1.15 x ideal with burns of a minute or more; overhead <= 1.3 x the floor's;
growth <= 0.07 s a server; bytes <= planned). Root is needed, as for the
collection's tests.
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

sys.path.insert(0, HERE)
from ansible_floor import APART, run_floor  # noqa: E402

EXAMPLE_CFG = os.path.join(HERE, "..", "ansible", "examples", "ansible.cfg")


def example_forks():
    """The forks of the ansible.cfg the collection ships as its example."""
    for line in open(EXAMPLE_CFG):
        key, _, value = line.partition("=")
        if key.strip() == "forks":
            return int(value)
    raise SystemExit("%s sets no forks" % EXAMPLE_CFG)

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


def measure(servers, forks, burn_ms, profile, keep):
    """One fleet of servers: discovery, rollout, ideal, bytes; None when a
    playbook failed (its output is kept)."""
    root = new_root()
    descriptions = {"n%04d" % i: f"04:00.0 {TEN_G} fw=2.7.1000 burn_delay_ms={burn_ms}\n"
                    for i in range(servers)}
    fleet = Fleet(root, install_collection(root), descriptions)
    for name in fleet.servers:
        fleet.host_vars.setdefault(name, {})["runpak_command"] = [
            "sh", "-c", TIMED, "sh", os.path.join(fleet.host_dir(name), "runpak-times"),
            os.path.join(HERE, "..", "tests", "ansible", "private-runpak"), fleet.host_dir(name), fleet.runpak]
    fleet._write_inventory(fleet.host_vars)
    cfg = open(os.path.join(root, "ansible.cfg")).read().replace("forks = 6", "forks = %d" % forks)
    with open(os.path.join(root, "ansible.cfg"), "w") as f:
        f.write(cfg + "\n[connection]\npipelining = true\n")

    if profile:
        os.environ["ANSIBLE_CALLBACKS_ENABLED"] = "ansible.posix.profile_tasks"
        os.environ.setdefault("PROFILE_TASKS_TASK_OUTPUT_LIMIT", "40")
    t, cpu = time.monotonic(), children_cpu()
    r = fleet.play("discover", timeout=7200)
    discovery, discovery_cpu = time.monotonic() - t, children_cpu() - cpu
    if r.status != 0:
        return failed(r, root, "discover")
    if profile:
        print(r.out[r.out.rfind("PLAY RECAP"):].split("=" * 20, 1)[-1])
    t, cpu = time.monotonic(), children_cpu()
    r = fleet.play("rollout", timeout=7200)
    rollout, rollout_cpu = time.monotonic() - t, children_cpu() - cpu
    if r.status != 0:
        return failed(r, root, "rollout")
    if profile:
        print(r.out[r.out.rfind("PLAY RECAP"):].split("=" * 20, 1)[-1])
        os.environ.pop("ANSIBLE_CALLBACKS_ENABLED")

    u_times = []
    for name in fleet.servers:
        for line in open(os.path.join(fleet.host_dir(name), "runpak-times")):
            start, end, command = line.split(" ", 2)
            if " -u " in " %s " % command:
                u_times.append(float(end) - float(start))
    burnt = sum(1 for name in fleet.servers if fleet.burns(name))
    n_batches = batches(burnt, [1, "10%", "100%"])
    mean_u = statistics.mean(u_times)

    # What reached one server's nic_fw/ from the collection, against what it needs.
    sample = fleet.servers[-1]
    shipped = open(fleet.work(sample, "shipped-files.txt")).read().split()
    arrived = sum(os.path.getsize(fleet.work(sample, "nic_fw", f)) for f in shipped)
    needed_files = ["NICFWData.xml", "mstflint"] + fleet.images(sample)
    needed = sum(os.path.getsize(os.path.join(fleet.repository, "nic_fw", f)) for f in needed_files
                 if os.path.exists(os.path.join(fleet.repository, "nic_fw", f)))
    repo = sum(os.path.getsize(os.path.join(fleet.repository, "nic_fw", f))
               for f in os.listdir(os.path.join(fleet.repository, "nic_fw")))
    if keep:
        print("kept:", root)
    else:
        shutil.rmtree(root, ignore_errors=True)

    # Ansible's floor on as many hosts, burns as long, just after.
    rows, _ = run_floor(servers, burn_ms / 1000, only=APART)
    (_, floor), = rows
    return {"servers": servers, "discovery": discovery, "discovery_cpu": discovery_cpu, "rollout": rollout,
            "rollout_cpu": rollout_cpu, "burnt": burnt, "batches": n_batches, "mean_u": mean_u,
            "ideal": n_batches * mean_u, "floor": floor, "floor_ideal": 3 * burn_ms / 1000,
            "arrived": arrived, "needed": needed, "repo": repo}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--servers", default="300", help="N, or N,N,... for the growth per server")
    parser.add_argument("--forks", type=int, help="Ansible's forks (default: the example ansible.cfg's)")
    parser.add_argument("--burn-ms", type=int, default=5000)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--profile", action="store_true",
                        help="show the slowest tasks of discovery and rollout (ansible.posix.profile_tasks)")
    args = parser.parse_args()
    forks = args.forks or example_forks()
    sizes = sorted(int(n) for n in args.servers.split(","))

    runs = []
    for n in sizes:
        m = measure(n, forks, args.burn_ms, args.profile, args.keep)
        if m is None:
            return 2
        runs.append(m)

    ok = True
    print("| Line | Measured | Against | Ratio | Goal | Met |")
    print("|---|---|---|---|---|---|")
    for m in runs:
        n = m["servers"]
        ok_d = m["discovery"] <= 60
        print("| discovery, %d servers, %d forks | %.1f s (CPU %.1f s a server) | - | - | <= 60 s | %s |"
              % (n, forks, m["discovery"], m["discovery_cpu"] / n, "yes" if ok_d else "NO"))
        ratio = m["rollout"] / m["ideal"]
        # With burns of seconds the ideal is mostly Ansible's own cost: the
        # floor's line below is the goal then.
        ok_r = ratio <= 1.15 or args.burn_ms < 60000
        print("| rollout, %d burnt in %d batches, %d ms burns | %.1f s (CPU %.1f s a server) | ideal %.1f s (%d x mean -u %.2f s) | %.2f | %s | %s |"
              % (m["burnt"], m["batches"], args.burn_ms, m["rollout"], m["rollout_cpu"] / n, m["ideal"], m["batches"],
                 m["mean_u"], ratio, "<= 1.15" if args.burn_ms >= 60000 else "- (burns under a minute)",
                 "yes" if ratio <= 1.15 else "NO" if args.burn_ms >= 60000 else "-"))
        over, floor_over = m["rollout"] - m["ideal"], m["floor"] - m["floor_ideal"]
        ok_f = over <= 1.3 * floor_over
        print("| rollout beyond its ideal, %d servers | %.1f s | floor beyond its ideal: %.1f s (floor %.1f s, ideal %.1f s) | %.2f | <= 1.3 | %s |"
              % (n, over, floor_over, m["floor"], m["floor_ideal"], over / floor_over, "yes" if ok_f else "NO"))
        ok_b = m["arrived"] <= m["needed"]
        print("| bytes in a server's nic_fw/ from the collection | %d | planned image + catalog + tool %d (whole repository %d) | %.2f | <= 1 | %s |"
              % (m["arrived"], m["needed"], m["repo"], m["arrived"] / m["needed"], "yes" if ok_b else "NO"))
        ok = ok and ok_d and ok_r and ok_f and ok_b
    if len(runs) > 1:
        a, b = runs[0], runs[-1]
        growth = ((b["rollout"] - b["ideal"]) - (a["rollout"] - a["ideal"])) / (b["servers"] - a["servers"])
        floor_growth = ((b["floor"] - b["floor_ideal"]) - (a["floor"] - a["floor_ideal"])) / (b["servers"] - a["servers"])
        print("| overhead growth, %d to %d servers | %.3f s a server | floor %.3f s a server | - | <= 0.07 s | %s |"
              % (a["servers"], b["servers"], growth, floor_growth, "yes" if growth <= 0.07 else "NO"))
        ok = ok and growth <= 0.07
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

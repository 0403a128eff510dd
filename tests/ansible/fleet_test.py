# SPDX-License-Identifier: GPL-2.0-or-later
"""End-to-end tests of the Ansible collection: the real discover and rollout
playbooks, runpak and runpak-fleet on fleets of simulated servers.

Run by ctest (label fleet), one test class per ctest test:
    python3 fleet_test.py ClassName
with RUNPAK, RUNPAK_FLEET and MSTFLINT_STANDIN naming the built programs,
as root (each simulated server mounts its own /tmp and /run/lock). The
fleets live in RUNPAK_FLEET_SCRATCH (default: the current directory);
RUNPAK_KEEP_TMP keeps them.
"""

import os
import shutil
import stat
import subprocess
import tempfile
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet import SIX, TEN_G, Fleet, install_collection, new_root  # noqa: E402

NEW_10G = "fw-dual10g-2_9_1000.bin"
NEW_40G = "fw-dual40g-2_42_5000.bin"

collections = None
scratch = None


def read(path):
    with open(path) as f:
        return f.read()


def leave_alone(report):
    """The operator's edit: every upgrade of the report set to Nothing."""
    text = read(report)
    with open(report, "w") as f:
        f.write(text.replace('"upgrade"', '"Nothing"'))


def setUpModule():
    global collections, scratch
    scratch = new_root()
    collections = install_collection(scratch)


def tearDownModule():
    if not os.environ.get("RUNPAK_KEEP_TMP"):
        shutil.rmtree(scratch, ignore_errors=True)


class FleetCase(unittest.TestCase):
    def make_fleet(self, servers, host_vars=None):
        root = new_root()
        if not os.environ.get("RUNPAK_KEEP_TMP"):
            self.addCleanup(shutil.rmtree, root, True)
        return Fleet(root, collections, servers, host_vars)

    def assertPlayed(self, result, status=0):
        self.assertEqual(result.status, status, result.out)

    def all_burns(self, fleet):
        return {name: fleet.burns(name) for name in fleet.servers if fleet.burns(name)}

    def history(self, fleet, *args):
        """The fleet's history database as runpak-fleet history --csv tells
        it: (host, event, address, version, result) per row."""
        out = subprocess.run([os.environ["RUNPAK_FLEET"], "history", "--csv", *args, fleet.reports],
                             check=True, capture_output=True, text=True).stdout
        return [tuple(line.split(",")[i] for i in (1, 2, 3, 5, 6)) for line in out.splitlines()[1:]]


class DiscoverAndRollOut(FleetCase):
    """The whole workflow on six servers: discover, review and edit, check,
    roll out, roll out again, discover again."""

    def test_workflow(self):
        # s3's owner opts in to rewrites on that server alone.
        fleet = self.make_fleet(SIX, {"s3": {"runpak_apply_rewrite": True}})

        # Discovery.
        r = fleet.play("discover")
        self.assertPlayed(r)
        for name in ["s1", "s2", "s3", "s4", "s6"]:
            self.assertTrue(os.path.isfile(fleet.report_path(name + ".xml")), name)
        self.assertTrue(os.path.isfile(fleet.report_path("s5.noadapter")))
        self.assertFalse(os.path.exists(fleet.report_path("s5.xml")))
        self.assertEqual([f for f in os.listdir(fleet.reports) if f.endswith(".failed")], [])
        self.assertIn("No Mellanox NICs discovered", fleet.log("s5"))
        self.assertEqual(self.all_burns(fleet), {})

        rows = {(row["server"], row["address"]): (row["action"], row["effective"]) for row in fleet.summary_rows()}
        self.assertEqual(rows, {
            ("s1", "04:00.0"): ("upgrade", "upgrade"),
            ("s1", "81:00.0"): ("rewrite", "Nothing"),
            ("s2", "04:00.0"): ("upgrade", "upgrade"),
            ("s2", "81:00.0"): ("upgrade", "upgrade"),
            ("s3", "04:00.0"): ("rewrite", "rewrite"),
            ("s4", "05:00.0"): ("downgrade", "Nothing"),
            ("s5", "-"): ("no adapter", "Nothing"),
            ("s6", "04:00.0"): ("upgrade", "upgrade"),
        })
        # The table and the totals are shown on the console.
        shown = "\n".join(r.task("Show the fleet summary"))
        self.assertIn("s2", shown)
        self.assertRegex(shown, r"upgrade\D+4\b")
        self.assertTrue(os.path.isfile(fleet.report_path("fleet.html")))

        # The repository arrived root-owned and writable by root alone.
        for name in fleet.servers:
            for rel, mode in [("nic_fw", 0o755), ("nic_fw/mstflint", 0o755),
                              ("nic_fw/NICFWData.xml", 0o644), ("nic_fw/" + NEW_10G, 0o644)]:
                st = os.stat(fleet.work(name, rel))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, mode), (name, rel))

        # Review: the operator leaves s6 alone.
        self.assertEqual(read(fleet.report_path("s6.xml")).count('"upgrade"'), 1)
        leave_alone(fleet.report_path("s6.xml"))

        # Check mode shows per server what would be burnt, and burns nothing.
        logs = {name: fleet.log(name) for name in fleet.servers}
        r = fleet.play("rollout", "--check")
        self.assertPlayed(r)
        shown = r.task("Show the plan")
        self.assertIn("would burn:", "\n".join(line for line in shown if "[s2]" in line or "would" in line))
        self.assertEqual(self.all_burns(fleet), {})
        self.assertEqual(logs, {name: fleet.log(name) for name in fleet.servers})
        self.assertEqual(fleet.outcomes(), {})

        # The rollout burns exactly the adapters the summary shows as effective.
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual(self.all_burns(fleet), {
            "s1": [("04:00.0", NEW_10G)],
            "s2": [("04:00.0", NEW_10G), ("81:00.0", NEW_40G)],
            "s3": [("04:00.0", NEW_10G)],
        })
        self.assertEqual(fleet.installed("s2", "81:00.0"), "2.42.5000")
        for name in ["s4", "s5", "s6"]:
            self.assertEqual(fleet.log(name), logs[name], "runpak was started on " + name)
        outcomes = fleet.outcomes()
        self.assertEqual({name: o["outcome"] for name, o in outcomes.items()},
                         {"s1": "burnt", "s2": "burnt", "s3": "burnt", "s4": "untouched",
                          "s5": "untouched", "s6": "untouched"})
        self.assertEqual(outcomes["s1"]["status"], 0)
        self.assertIsNone(outcomes["s4"]["status"])
        self.assertTrue(any("Upgrade SUCCESS" in line for line in outcomes["s2"]["log"]), outcomes["s2"])
        self.assertTrue(os.path.isfile(fleet.report_path("outcome.csv")))
        # Each burn took the run lock of its own server, not the machine's.
        for name in ["s1", "s2"]:
            self.assertTrue(os.path.exists(os.path.join(fleet.host_dir(name), "lock", "runpak.lock")), name)
        self.assertIn("burnt", "\n".join(r.task("Show the outcome summary")))

        # The same reports again: the burnt servers are not burnt twice.
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual(len(fleet.burns("s1")) + len(fleet.burns("s2")) + len(fleet.burns("s3")), 4)

        # A new discovery copies nothing and finds nothing left to burn.
        before = {name: os.stat(fleet.work(name, "nic_fw", NEW_10G)).st_mtime_ns for name in fleet.servers}
        r = fleet.play("discover")
        self.assertPlayed(r)
        copied = r.task("Copy the firmware repository")
        self.assertTrue([line for line in copied if line.startswith("ok: [s1]")], r.out)
        self.assertEqual([line for line in copied if line.startswith("changed")], [])
        self.assertEqual(before, {name: os.stat(fleet.work(name, "nic_fw", NEW_10G)).st_mtime_ns
                                  for name in fleet.servers})
        rows = {(row["server"], row["address"]): (row["action"], row["effective"]) for row in fleet.summary_rows()}
        self.assertEqual(rows[("s1", "04:00.0")], ("rewrite", "Nothing"))
        self.assertEqual(rows[("s2", "81:00.0")], ("rewrite", "Nothing"))
        self.assertEqual(rows[("s6", "04:00.0")], ("upgrade", "upgrade"))

        # The history holds both discoveries and the burns between them,
        # each once although every batch and discovery recorded the directory.
        self.assertEqual(self.history(fleet, "--host", "s2"), [
            ("s2", "observed", "04:00.0", "2.8.1000", "upgrade"),
            ("s2", "observed", "81:00.0", "2.40.5000", "upgrade"),
            ("s2", "burn", "04:00.0", "2.8.1000 -> 2.9.1000", "burnt"),
            ("s2", "burn", "81:00.0", "2.40.5000 -> 2.42.5000", "burnt"),
            ("s2", "observed", "04:00.0", "2.9.1000", "rewrite"),
            ("s2", "observed", "81:00.0", "2.42.5000", "rewrite"),
        ])

class CanaryStop(FleetCase):
    """A canary whose burn fails stops the rollout before any later batch."""

    def test_failed_canary_stops_later_batches(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000 burn_status=1 burn_text=-E-%20Burn%20failed:%20flash%20busy\n",
            "s2": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "s3": f"04:00.0 {TEN_G} fw=2.9.1000\n",
            "s4": f"04:00.0 {TEN_G} fw=2.8.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        # The canary's burn was tried, and nothing after it.
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        self.assertEqual(fleet.installed("s1", "04:00.0"), "2.7.1000")
        # The failure names this run's event log lines.
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("runpak -u failed on s1", failure)
        self.assertIn("Upgrade failed", failure)
        self.assertIn("-E- Burn failed: flash busy", failure)
        self.assertNotIn("Sum up the rollout", r.out)
        # The outcome summary was written before the stop and says who was kept.
        outcomes = fleet.outcomes()
        self.assertEqual(list(outcomes), ["s1"])
        self.assertEqual((outcomes["s1"]["outcome"], outcomes["s1"]["status"]), ("failed", 2))
        outcome_csv = read(fleet.report_path("outcome.csv"))
        for server, outcome in [("s1", "failed"), ("s2", "stopped"), ("s4", "stopped"), ("s3", "untouched")]:
            self.assertRegex(outcome_csv, r"(?m)^%s,.*\b%s\b" % (server, outcome))
        # The history has the failed burn, recorded before the stop.
        self.assertEqual([row for row in self.history(fleet) if row[1] == "burn"],
                         [("s1", "burn", "04:00.0", "2.7.1000 -> 2.9.1000", "failed")])


class ActivationCanary(FleetCase):
    """A canary whose new firmware does not come up after its activation
    (devlink still reports the old one running) stops the rollout: the
    burn itself succeeded, and no later server is burnt or activated."""

    def test_failed_activation_stops_later_batches(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 stays_old=1\n",
            "s2": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000\n",
            "s3": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        self.assertEqual(fleet.installed("s1", "04:00.0"), "2.9.1000")
        # The live patch was tried through the card's first function.
        self.assertIn("dev reload pci/0000:04:00.0 action fw_activate limit no_reset",
                      "\n".join(fleet.devlink_calls("s1")))
        self.assertEqual(fleet.devlink_calls("s2"), [])
        # Its document is on the controller, as runpak-activate wrote it.
        doc = fleet.activation("s1")
        self.assertEqual(doc["status"], 2)
        self.assertEqual([(a["address"], a["outcome"], a["running"], a["stored"]) for a in doc["adapters"]],
                         [("0000:04:00.0", "failed", "2.8.1000", "2.9.1000")])
        self.assertIsNone(fleet.activation("s2"))
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("runpak-activate ended with status 2 on s1", failure)
        self.assertIn("running firmware is 2.8.1000 after the activation, stored 2.9.1000", failure)
        self.assertNotIn("Sum up the rollout", r.out)
        self.assertEqual(fleet.outcomes()["s1"]["outcome"], "failed")

    def test_reset_all_runs_apart_and_records_every_server(self):
        # s1 refuses the live patch and is reset; s2 takes the live patch.
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 live=refuse link_back_ms=200\n",
            "s2": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000\n",
        }, {name: {"runpak_activation": "reset-all"} for name in ["s1", "s2"]})
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertIn("Wait for the connection to come back", r.out)
        for name, outcome in [("s1", "activated-reset"), ("s2", "activated-live")]:
            doc = fleet.activation(name)
            self.assertEqual(doc["status"], 0, name)
            self.assertEqual([(a["outcome"], a["running"]) for a in doc["adapters"]], [(outcome, "2.9.1000")])
            self.assertIn("--allow-reset-all", fleet.log(name))
        self.assertIn("/usr/sbin/devlink dev reload pci/0000:04:00.0 action fw_activate",
                      fleet.devlink_calls("s1"))


    def test_reset_spares_the_card_of_the_ssh_connection(self):
        # The session's SSH_CONNECTION reaches runpak-activate through become:
        # its local address is on the card, whose live patch is refused.
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 live=refuse net=eth0\n",
        }, {"s1": {"runpak_activation": "reset"}})
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", env={"SSH_CONNECTION": "203.0.113.5 50122 192.0.2.10 22",
                                       "RUNPAK_ACTIVATION_NETWORK": "eth0 192.0.2.10/24"})
        self.assertPlayed(r)
        doc = fleet.activation("s1")
        self.assertEqual(doc["status"], 3)
        self.assertEqual([(a["outcome"], a["running"], a["stored"]) for a in doc["adapters"]],
                         [("pending-reboot", "2.8.1000", "2.9.1000")])
        self.assertIn("eth0 holds 192.0.2.10, the local address of this SSH connection",
                      doc["adapters"][0]["reason"])
        self.assertNotIn("action fw_activate\n", "\n".join(fleet.devlink_calls("s1")) + "\n")


class DiscoveryFailure(FleetCase):
    """Exit status 2 of runpak -d: the server is marked failed with runpak's
    own lines; the others are summarised all the same."""

    def test_failed_discovery_is_reported(self):
        fleet = self.make_fleet({
            "good": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "bad": f"04:00.0 {TEN_G} fw=2.7.1000 query=fail\n",
        })
        r = fleet.play("discover")
        self.assertPlayed(r, 2)
        self.assertTrue(os.path.isfile(fleet.report_path("good.xml")))
        self.assertFalse(os.path.exists(fleet.report_path("bad.xml")))
        # runpak's own lines: its diagnostics, with the flash tool's answer.
        marker = read(fleet.report_path("bad.failed"))
        self.assertIn("-E- Cannot open Device: 04:00.0", marker)
        self.assertIn("runpak -d ended with status 2", marker)
        failure = "\n".join(r.task("Fail the servers whose discovery failed"))
        self.assertIn("runpak -d failed on bad", failure)
        self.assertIn("-E- Cannot open Device: 04:00.0", failure)
        self.assertEqual(r.recap()["bad"]["failed"], 1)
        self.assertEqual(r.recap()["good"]["failed"], 0)
        rows = {(row["server"], row["action"]) for row in fleet.summary_rows()}
        self.assertEqual(rows, {("good", "upgrade"), ("bad", "discovery failed")})


class BelowTmp(FleetCase):
    """A fleet whose directories lie below /tmp (a source tree unpacked
    there): each server's working directory stays reachable under the
    private /tmp of its runs."""

    def test_discover_below_tmp(self):
        root = tempfile.mkdtemp(prefix="runpak-fleet-", dir="/tmp")
        if not os.environ.get("RUNPAK_KEEP_TMP"):
            self.addCleanup(shutil.rmtree, root, True)
        fleet = Fleet(root, collections, {"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"})
        r = fleet.play("discover")
        self.assertPlayed(r)
        self.assertTrue(os.path.isfile(fleet.report_path("s1.xml")), r.out)
        self.assertIn("./nic_fw/mstflint -d 04:00.0 q", fleet.calls("s1"))
        rows = {(row["server"], row["action"]) for row in fleet.summary_rows()}
        self.assertEqual(rows, {("s1", "upgrade")})


if __name__ == "__main__":
    unittest.main(verbosity=2)

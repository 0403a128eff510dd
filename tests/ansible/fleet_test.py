# SPDX-License-Identifier: GPL-2.0-or-later
"""End-to-end tests of the Ansible collection: the real discover and rollout
playbooks, runpak and runpak-fleet on fleets of simulated servers.

Run by ctest (label fleet), one test class per ctest test:
    python3 fleet_test.py ClassName
with RUNPAK, RUNPAK_FLEET and MSTFLINT_STANDIN naming the built programs,
as root (each simulated server mounts its own /tmp and /run/lock). The
fleets live in RUNPAK_FLEET_SCRATCH (default: the system's temporary directory);
RUNPAK_KEEP_TMP keeps them.
"""

import hashlib
import json
import os
import re
import shlex
import shutil
import sqlite3
import stat
import subprocess
import tempfile
import sys
import tarfile
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet import FORTY_G, HERE, SIX, SOURCE_DIR, TEN_G, TEN_G_B, Fleet, install_collection, new_root, tool  # noqa: E402

NEW_10G = "fw-dual10g-2_9_1000.bin"
NEW_40G = "fw-dual40g-2_42_5000.bin"
OLD_10G = "fw-dual10g-2_8_1000.bin"

collections = None
scratch = None

# What a discovery asks devlink on a server with a card at 04:00.0: its PSID,
# for runpak-config's reading of the configuration. A server that was never
# activated has this call alone.
DISCOVERY_DEVLINK = ["/usr/sbin/devlink -j dev info pci/0000:04:00.0"]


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

        # A check run shows what discovery would ship, and runs nothing.
        r = fleet.play("discover", "--check")
        self.assertPlayed(r)
        compared = "\n".join(r.task("Ship the repository (in check mode, compare it file by file)"))
        self.assertRegex(compared, r"changed: \[s1\] => \(item=NICFWData.xml\)")
        self.assertEqual([name for name in fleet.servers if fleet.calls(name) or fleet.images(name)], [])
        self.assertFalse(os.path.exists(fleet.report_path("s1.xml")))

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
        # The page shows the action and, beside it, what s1's policy and s3's make of a rewrite.
        page = read(fleet.report_path("fleet.html"))
        self.assertRegex(page, r"<th scope=row>s1<td>81:00.0<td>[^\n]*>rewrite<td>Nothing<")
        self.assertRegex(page, r"<th scope=row>s3<td>04:00.0<td>[^\n]*>rewrite<td>rewrite<")

        # The repository arrived root-owned and writable by root alone, without
        # its images: those follow the plans.
        for name in fleet.servers:
            for rel, mode in [("nic_fw", 0o755), ("nic_fw/mstflint", 0o755), ("nic_fw/NICFWData.xml", 0o644)]:
                st = os.stat(fleet.work(name, rel))
                self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, mode), (name, rel))
            self.assertEqual(fleet.images(name), [], name)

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
        # Each server received the images its plan burns, and no other.
        self.assertEqual({name: fleet.images(name) for name in fleet.servers},
                         {"s1": [NEW_10G], "s2": [NEW_10G, NEW_40G], "s3": [NEW_10G], "s4": [], "s5": [], "s6": []})
        st = os.stat(fleet.work("s2", "nic_fw", NEW_40G))
        self.assertEqual((st.st_uid, st.st_gid, stat.S_IMODE(st.st_mode)), (0, 0, 0o644))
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
        self.assertEqual({name: counts["changed"] for name, counts in r.recap().items()},
                         {name: 0 for name in fleet.servers}, r.out)
        self.assertEqual(len(fleet.burns("s1")) + len(fleet.burns("s2")) + len(fleet.burns("s3")), 4)

        # A new discovery copies nothing and finds nothing left to burn.
        before = {name: os.stat(fleet.work(name, "nic_fw", f)).st_mtime_ns
                  for name in fleet.servers for f in ["NICFWData.xml"] + fleet.images(name)}
        r = fleet.play("discover")
        self.assertPlayed(r)
        copied = r.task("Ship the repository (in check mode, compare it file by file)")
        self.assertTrue([line for line in copied if line.startswith("ok: [s1]")], r.out)
        self.assertEqual([line for line in copied if line.startswith("changed")], [])
        self.assertEqual(before, {name: os.stat(fleet.work(name, "nic_fw", f)).st_mtime_ns
                                  for name in fleet.servers for f in ["NICFWData.xml"] + fleet.images(name)})
        # It starts a new round: the plans and outcomes of the last one are gone.
        left = [f for f in ["plan", "outcome", "rollout-run.json"] if os.path.isfile(fleet.report_path(f))
                or os.path.isdir(fleet.report_path(f)) and os.listdir(fleet.report_path(f))]
        self.assertEqual(left, [])
        rows = {(row["server"], row["address"]): (row["action"], row["effective"]) for row in fleet.summary_rows()}
        self.assertEqual(rows[("s1", "04:00.0")], ("rewrite", "Nothing"))
        self.assertEqual(rows[("s2", "81:00.0")], ("rewrite", "Nothing"))
        self.assertEqual(rows[("s6", "04:00.0")], ("upgrade", "upgrade"))

        # The history holds both discoveries and, between them, the burns
        # and the activation results (written within a second or two, so
        # their order among themselves is left open), each once although
        # every batch and discovery recorded the directory.
        history = self.history(fleet, "--host", "s2")
        self.assertEqual(history[:2], [
            ("s2", "observed", "04:00.0", "2.8.1000", "upgrade"),
            ("s2", "observed", "81:00.0", "2.40.5000", "upgrade"),
        ])
        self.assertEqual(sorted(history[2:-2]), [
            ("s2", "activation", "04:00.0", "2.9.1000 (stored 2.9.1000)", "active"),
            ("s2", "activation", "81:00.0", "2.42.5000 (stored 2.42.5000)", "active"),
            ("s2", "burn", "04:00.0", "2.8.1000 -> 2.9.1000", "burnt"),
            ("s2", "burn", "81:00.0", "2.40.5000 -> 2.42.5000", "burnt"),
        ])
        self.assertEqual(history[-2:], [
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
        # s3, with nothing to burn, was recorded when the plans were made.
        outcomes = fleet.outcomes()
        self.assertEqual({name: o["outcome"] for name, o in outcomes.items()}, {"s1": "failed", "s3": "untouched"})
        self.assertEqual(outcomes["s1"]["status"], 2)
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
        self.assertEqual(fleet.devlink_calls("s2"), DISCOVERY_DEVLINK)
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

    def test_unhealthy_canary_stops_later_batches(self):
        # s1's new firmware runs, but its fw_fatal reporter counts two new
        # errors afterwards; the one error fw counted before is no new one.
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 health=fw:1,fw_fatal:0"
                  " health_after=fw:1,fw_fatal:2\n",
            "s2": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 health=fw:0,fw_fatal:0\n",
            "s3": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        self.assertEqual(fleet.devlink_calls("s2"), DISCOVERY_DEVLINK)
        doc = fleet.activation("s1")
        self.assertEqual(doc["status"], 2)
        self.assertEqual([(a["outcome"], a["running"], a["health"]["healthy"]) for a in doc["adapters"]],
                         [("activated-live", "2.9.1000", False)])
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("runpak-activate ended with status 2 on s1", failure)
        self.assertIn("0000:04:00.0 (activated-live) is unhealthy after its activation: "
                      "reporter fw_fatal reports 2 new errors (0 before, 2 after)", failure)
        self.assertNotIn("reporter fw ", failure)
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
        # runpak-fleet takes both documents into the fleet's history.
        recorded = subprocess.run([tool("RUNPAK_FLEET"), "record", "--db", os.path.join(fleet.root, "h.db"),
                                   fleet.report_path()], capture_output=True, text=True)
        self.assertEqual(recorded.returncode, 0, recorded.stderr)
        self.assertIn(", 2 activation results", recorded.stdout)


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


    def test_reset_held_by_a_malformed_ssh_connection(self):
        # Over ssh, the session's SSH_CONNECTION lacks its local end: the
        # role hands it on, runpak-activate's guard holds the reset, and the
        # console tells why.
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 live=refuse net=eth0\n",
        }, {"s1": {"runpak_activation": "reset"}})
        fleet.over_ssh("s1", "203.0.113.5 50122")
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", env={"RUNPAK_ACTIVATION_NETWORK": "eth0 192.0.2.10/24"})
        self.assertPlayed(r)
        doc = fleet.activation("s1")
        self.assertEqual([(a["outcome"], a["running"], a["stored"]) for a in doc["adapters"]],
                         [("pending-reboot", "2.8.1000", "2.9.1000")])
        reason = 'SSH_CONNECTION "203.0.113.5 50122" cannot be read, so this session\'s route is unknown'
        self.assertIn(reason, doc["adapters"][0]["reason"])
        self.assertNotIn("action fw_activate\n", "\n".join(fleet.devlink_calls("s1")) + "\n")
        held = "\n".join(r.task("Tell which guard held a reset"))
        self.assertIn("0000:04:00.0 was not reset: ", held)
        self.assertIn(reason.replace('"', '\\"'), held)

    def test_retry_activates_what_a_failed_activation_left(self):
        # The burn succeeds, the reset that would run the new firmware fails.
        fleet = self.make_fleet({"s1": f"04:00.0 {TEN_G} fw=2.7.1000 running=2.7.1000 live=refuse reset=fail\n"},
                                {"s1": {"runpak_activation": "reset"}})
        self.assertPlayed(fleet.play("discover"))
        self.assertPlayed(fleet.play("rollout"), 2)
        self.assertEqual([(a["outcome"], a["running"], a["stored"]) for a in fleet.activation("s1")["adapters"]],
                         [("failed", "2.7.1000", "2.9.1000")])
        self.assertEqual(fleet.outcomes()["s1"]["outcome"], "failed")

        # Mended, the retry burns nothing again but activates the firmware.
        fleet.change_server("s1", " reset=fail", "")
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertIn("04:00.0, burnt by an earlier run that then failed, will be activated again",
                      "\n".join(r.task("Show the plan")))
        self.assertEqual(fleet.burns("s1"), [("04:00.0", NEW_10G)])
        self.assertEqual([(a["outcome"], a["running"]) for a in fleet.activation("s1")["adapters"]],
                         [("activated-reset", "2.9.1000")])
        outcome = fleet.outcomes()["s1"]
        self.assertEqual((outcome["outcome"], outcome["status"], outcome["burnt_earlier"]), ("burnt", None, ["04:00.0"]))
        # The failed try stays beside it, and in the history.
        with open(fleet.report_path("outcome", "s1.json.earlier")) as f:
            self.assertEqual(json.load(f)["outcome"], "failed")
        db = sqlite3.connect("file:%s?mode=ro" % fleet.report_path("fleet.db"), uri=True)
        self.addCleanup(db.close)
        self.assertEqual([row[0] for row in db.execute("SELECT outcome FROM outcomes WHERE host = 's1' ORDER BY id")],
                         ["failed", "burnt"])
        # Done: a third run leaves it alone.
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertIn("already burnt by an earlier rollout", "\n".join(r.task("Show the plan")))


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
        self.assertIn("Query of 04:00.0: ./nic_fw/mstflint -d 04:00.0 q 2>&1", marker)
        self.assertIn("runpak -d ended with status 2", marker)
        failure = "\n".join(r.task("Fail the servers whose discovery failed"))
        self.assertIn("runpak -d failed on bad", failure)
        self.assertIn("-E- Cannot open Device: 04:00.0", failure)
        self.assertEqual(r.recap()["bad"]["failed"], 1)
        self.assertEqual(r.recap()["good"]["failed"], 0)
        rows = {(row["server"], row["action"]) for row in fleet.summary_rows()}
        self.assertEqual(rows, {("good", "upgrade"), ("bad", "discovery failed")})


class ConfigDiscovery(FleetCase):
    """Discovery brings back each server's configuration reading as
    HOST.config.json, byte for byte as runpak-config printed it, written only
    when it changed; a server without mstconfig has none and does not fail."""

    def test_readings_kept_as_printed(self):
        fleet = self.make_fleet({
            "c1": f"04:00.0 {TEN_G} fw=2.9.1000 cfg_SRIOV_EN=0/1/1 cfg_NUM_OF_VFS=0/8/16\n",
            "c2": f"04:00.0 {TEN_G} fw=2.9.1000 cfg_SRIOV_EN=0/1/1\n",
            "c3": f"04:00.0 {TEN_G} fw=2.9.1000\n",
            "c4": f"04:00.0 {TEN_G} fw=2.9.1000 cfg_SRIOV_EN=0/1/1\n",
        }, {"c4": {"runpak_config_discovery": False}})
        fleet.without_mstconfig("c2")
        # Debian's own mstconfig, which finds no such device.
        fleet.set_host_vars("c3", runpak_config_command=fleet.config_command("c3", mstconfig="/usr/bin/mstconfig"))
        # Left from an earlier discovery, when c2 still had mstconfig.
        stale = fleet.report_path("c2.config.json")
        os.makedirs(fleet.reports, exist_ok=True)
        with open(stale, "w") as f:
            f.write('{"adapters": [], "status": 0}\n')
        r = fleet.play("discover")
        self.assertPlayed(r)
        self.assertEqual(r.recap()["c2"]["failed"], 0)
        kept = fleet.report_path("c1.config.json")
        # What runpak-config prints on c1 itself, exactly.
        shown = subprocess.run(fleet.config_command("c1") + ["show", "--json"], cwd=fleet.work("c1"),
                               capture_output=True, check=True).stdout
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), shown)
        reading = json.loads(shown)
        self.assertEqual(reading["status"], 0)
        [adapter] = reading["adapters"]
        self.assertEqual((adapter["address"], adapter["psid"], adapter["error"]), ("0000:04:00.0", "MT_1090120019", ""))
        self.assertEqual(adapter["keys"]["SRIOV_EN"],
                         {"offered": True, "default": "False(0)", "current": "True(1)", "next_boot": "True(1)"})
        self.assertEqual(adapter["keys"]["NUM_OF_VFS"],
                         {"offered": True, "default": "0", "current": "8", "next_boot": "16"})
        self.assertEqual(adapter["keys"]["LINK_TYPE_P1"], {"offered": False})
        # c2 has none, and the discovery says why.
        self.assertFalse(os.path.exists(stale))
        told = "\n".join(r.task("Tell the servers whose configuration was not read"))
        self.assertIn("c2: no configuration reading: runpak-config show --json ended with status 1:", told)
        self.assertIn("/usr/bin/mstconfig is missing", told)
        self.assertNotIn("c1:", told)
        # c4 reads none: runpak-config did not run there.
        self.assertFalse(os.path.exists(fleet.report_path("c4.config.json")))
        self.assertTrue(os.path.exists(fleet.work("c1", "nic_fw", "mstconfig.calls")))
        self.assertFalse(os.path.exists(fleet.work("c4", "nic_fw", "mstconfig.calls")))
        self.assertNotIn("c4:", told)
        # c3's show failed, and is kept as it was printed.
        self.assertNotIn("c3:", told)
        failed = subprocess.run(fleet.config_command("c3", "/usr/bin/mstconfig") + ["show", "--json"],
                                cwd=fleet.work("c3"), capture_output=True)
        self.assertEqual(failed.returncode, 2, failed.stderr)
        with open(fleet.report_path("c3.config.json"), "rb") as f:
            self.assertEqual(f.read(), failed.stdout)
        self.assertRegex(json.loads(failed.stdout)["adapters"][0]["error"], "^mstconfig query failed: ")
        self.assertEqual(self.config_history(fleet), [
            ("c1", "04:00.0", "LINK_TYPE_P1", "not offered", "", ""),
            ("c1", "04:00.0", "LINK_TYPE_P2", "not offered", "", ""),
            ("c1", "04:00.0", "NUM_OF_VFS", "0", "8", "16"),
            ("c1", "04:00.0", "SRIOV_EN", "False(0)", "True(1)", "True(1)"),
            # c3's adapter could not be read: one row, with its error.
            ("c3", "04:00.0", "", "", "", "")])

        # Nothing changed: the file is left as it was.
        before = os.stat(kept)
        r = fleet.play("discover")
        self.assertPlayed(r)
        after = os.stat(kept)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assertIn("ok: [", "\n".join(r.task("Keep the servers' configuration readings")))
        self.assertEqual(len(self.config_history(fleet)), 5)

        # A reset made next boot's VFs current: a new reading, one more
        # history entry for c1's adapter.
        fleet.change_server("c1", "cfg_NUM_OF_VFS=0/8/16", "cfg_NUM_OF_VFS=0/16/16")
        r = fleet.play("discover")
        self.assertPlayed(r)
        self.assertEqual(json.loads(read(kept))["adapters"][0]["keys"]["NUM_OF_VFS"]["current"], "16")
        self.assertEqual(self.config_history(fleet)[5:], [
            ("c1", "04:00.0", "LINK_TYPE_P1", "not offered", "", ""),
            ("c1", "04:00.0", "LINK_TYPE_P2", "not offered", "", ""),
            ("c1", "04:00.0", "NUM_OF_VFS", "0", "16", "16"),
            ("c1", "04:00.0", "SRIOV_EN", "False(0)", "True(1)", "True(1)")])

    def config_history(self, fleet):
        """runpak-fleet history --config --csv: (host, address, key, default,
        current, next boot) per row."""
        out = subprocess.run([os.environ["RUNPAK_FLEET"], "history", "--config", "--csv", fleet.reports],
                             check=True, capture_output=True, text=True).stdout
        return [tuple(line.split(",")[i] for i in (1, 2, 4, 5, 6, 7)) for line in out.splitlines()[1:]]


def outcome_rows(fleet):
    """server -> (outcome, burns_planned) from outcome.csv."""
    import csv
    with open(fleet.report_path("outcome.csv"), newline="") as f:
        return {row["server"]: (row["outcome"], row["burns_planned"]) for row in csv.DictReader(f)}


class CanaryBurns(FleetCase):
    """The batches are counted among the servers that burn: with servers
    that have nothing to burn at the top of the inventory, the first batch is
    still one server, and it burns."""

    def test_first_batch_is_one_server_that_burns(self):
        fleet = self.make_fleet({
            "a1": f"04:00.0 {TEN_G} fw=2.9.1000\n",
            "a2": f"04:00.0 {TEN_G} fw=2.9.1000\n",
            "b1": f"04:00.0 {TEN_G} fw=2.7.1000 burn_status=1 burn_text=flash%20busy\n",
            "b2": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "b3": f"04:00.0 {TEN_G} fw=2.7.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", "-e", '{"runpak_serial": [1, 2, "100%"]}')
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"b1": [("04:00.0", NEW_10G)]})
        self.assertEqual(outcome_rows(fleet), {
            "a1": ("untouched", "0"), "a2": ("untouched", "0"), "b1": ("failed", "1"),
            "b2": ("stopped", "1"), "b3": ("stopped", "1")})
        # runpak was not even started on the servers with nothing to burn.
        self.assertEqual(fleet.log("a1"), fleet.log("a2"))
        self.assertNotIn("runpak-plan.xml", os.listdir(fleet.work("a1")))


    def test_a_canary_counts_once_it_burnt_and_activated(self):
        # c1's adapter reached the target after discovery: runpak -u burns
        # nothing there. c2 burns, but its live patch is refused: the new
        # firmware waits for a reboot. Neither proves the firmware, so each
        # next server is a canary batch of its own, and c3's failure stops
        # the rollout before the batch of three would have burnt c4.
        fleet = self.make_fleet({
            "c1": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "c2": f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000 live=refuse\n",
            "c3": f"04:00.0 {TEN_G} fw=2.7.1000 burn_status=1 burn_text=flash%20busy\n",
            "c4": f"04:00.0 {TEN_G} fw=2.7.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        fleet.change_server("c1", "fw=2.7.1000", "fw=2.9.1000")
        r = fleet.play("rollout", "-e", '{"runpak_serial": [1, 3, "100%"]}')
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"c2": [("04:00.0", NEW_10G)], "c3": [("04:00.0", NEW_10G)]})
        self.assertEqual(fleet.activation("c2")["adapters"][0]["outcome"], "pending-reboot")
        self.assertEqual(outcome_rows(fleet), {
            "c1": ("burnt", "1"), "c2": ("burnt", "1"), "c3": ("failed", "1"), "c4": ("stopped", "1")})
        shown = "\n".join(r.task("Tell whether the canary batch counts"))
        self.assertIn("c1 burnt and activated no adapter", shown)
        self.assertIn("c2 burnt and activated no adapter", shown)


class Unreachable(FleetCase):
    """A server that cannot be reached: in discovery a row of its own; in
    the rollout it fails its batch and stops the rollout."""

    def test_unreachable_server_stops_the_rollout(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "s2": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "s3": f"04:00.0 {TEN_G} fw=2.8.1000\n",
            "s4": f"04:00.0 {TEN_G} fw=2.8.1000\n",
            "gone": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "drop": f"04:00.0 {TEN_G} fw=2.7.1000\n",
        })
        fleet.lose("gone")
        # "drop" is lost while runpak -d runs there.
        fleet.over_ssh("drop")
        fleet.vanish_after("drop", "runpak -d")
        r = fleet.play("discover")
        self.assertPlayed(r, 4)
        rows = {(row["server"], row["address"]): row["action"] for row in fleet.summary_rows()}
        self.assertEqual(rows[("gone", "-")], "unreachable")
        self.assertEqual(rows[("drop", "-")], "unreachable")
        self.assertIn("drop cannot be reached during runpak -d", read(fleet.report_path("drop.unreachable")))
        self.assertEqual(r.recap()["drop"]["failed"], 1)
        self.assertIn("gone", "\n".join(r.task("Show the fleet summary")))
        self.assertIn("unreachable", read(fleet.report_path("fleet.html")))

        # s2 drops out after discovery: batch 2 of [1, 1, 100%] fails, nothing after it burns.
        fleet.lose("s2")
        r = fleet.play("rollout", "-e", '{"runpak_serial": [1, 1, "100%"]}')
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        self.assertIn("s2 cannot be reached", "\n".join(r.task("Stop the rollout")))
        self.assertNotIn("Sum up the rollout", r.out)
        self.assertEqual(outcome_rows(fleet), {
            "s1": ("burnt", "1"), "s2": ("unreachable", "1"), "s3": ("stopped", "1"),
            "s4": ("stopped", "1"), "gone": ("untouched", "0"), "drop": ("untouched", "0")})


class LostDuringBurn(FleetCase):
    """A server reached over ssh that drops out while its runpak -u runs
    fails its batch and stops the rollout. Its burn may have run, so it
    holds every later rollout back until it is discovered again."""

    def test_lost_during_burn(self):
        fleet = self.make_fleet({name: f"04:00.0 {TEN_G} fw=2.7.1000\n" for name in ["s1", "s2", "s3", "s4"]})
        fleet.over_ssh("s3")
        self.assertPlayed(fleet.play("discover"))
        fleet.vanish_after("s3", "runpak -u")
        r = fleet.play("rollout", "-e", '{"runpak_serial": [1, 2, "100%"]}')
        self.assertPlayed(r, 2)
        # s2 burnt beside s3 in batch 2; s4 came after the failure.
        burnt = [("04:00.0", NEW_10G)]
        self.assertEqual(self.all_burns(fleet), {"s1": burnt, "s2": burnt, "s3": burnt})
        self.assertIn("s3 cannot be reached during runpak -u", "\n".join(r.task("Stop the rollout")))
        # The failure is s3's, not that of the batch's first server.
        self.assertEqual((r.recap()["s2"]["failed"], r.recap()["s3"]["failed"]), (0, 1))
        outcome = fleet.outcomes()["s3"]
        self.assertEqual((outcome["outcome"], outcome["adapters"]), ("unreachable", [{"address": "04:00.0", "result": "unknown"}]))
        # s2's outcome was kept with its batch's before s3's failure stopped the play.
        self.assertEqual((outcome_rows(fleet)["s2"], outcome_rows(fleet)["s4"]), (("burnt", "1"), ("stopped", "1")))

        fleet.come_back("s3")
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertIn("s3: it could not be reached during its last burn", r.out)
        self.assertNotIn("s4", self.all_burns(fleet))


class LostAfterBurn(FleetCase):
    """A server lost during its activation, after a clean burn, is
    unreachable and stops the rollout; a retry does not burn it again. A
    reset over ssh without the session's SSH_CONNECTION is refused."""

    def test_lost_during_activation_and_reset_without_session(self):
        fleet = self.make_fleet({name: f"04:00.0 {TEN_G} fw=2.8.1000 running=2.8.1000\n" for name in ["s1", "s2"]},
                                {"s2": {"runpak_activation": "reset"}})
        fleet.over_ssh("s1", "203.0.113.5 50122 192.0.2.10 22")
        fleet.over_ssh("s2")
        self.assertPlayed(fleet.play("discover"))
        fleet.vanish_after("s1", "runpak-activate")
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("after its burn, s1 failed: s1 cannot be reached during its activation", failure)
        outcome = fleet.outcomes()["s1"]
        self.assertEqual((outcome["outcome"], outcome["adapters"][0]["result"]), ("unreachable", "burnt"))
        self.assertEqual(outcome_rows(fleet)["s2"], ("stopped", "1"))

        fleet.come_back("s1")
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)], "s2": [("04:00.0", NEW_10G)]})
        self.assertIn("runpak_activation reset needs the SSH_CONNECTION of the login session on s2",
                      "\n".join(r.task("Stop the rollout")))
        self.assertEqual(fleet.devlink_calls("s2"), DISCOVERY_DEVLINK)
        self.assertEqual(fleet.outcomes()["s2"]["outcome"], "failed")


class SilentBurn(FleetCase):
    """runpak -u ending with 0 without a word of its planned burn in its
    event log lines is a failure, not a burn; so is one whose lines name
    one adapter twice and another not at all."""

    def test_status_zero_without_burn_records(self):
        fleet = self.make_fleet({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"})
        self.assertPlayed(fleet.play("discover"))
        fleet.set_host_vars("s1", runpak_command=["sh", "-c", "exit 0", "runpak"])
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertIn("runpak -u ended with status 0, and its event log lines account for 0 of the 1 planned burns",
                      "\n".join(r.task("Stop the rollout")))
        self.assertEqual(fleet.outcomes()["s1"]["outcome"], "failed")

    def test_status_zero_with_lines_of_the_wrong_adapter(self):
        # In place of 81:00.0's burn record, after a clean run, this run's lines hold:
        cases = [
            ("a copy of 04:00.0's burn record", "/Burn record: device 04:00.0,/ { r = $0 }"),
            ("an \"already runs\" line of 04:00.0", 'match($0, /^\\[[^]]*\\] *\\[[^]]*\\] /) { r = substr($0, 1, RLENGTH) '
             '"read_discovery_report: device 1 (04:00.0) already runs 2.9.1000, the version the report asks for; '
             'not burnt again" }'),
        ]
        for what, remember in cases:
            with self.subTest(what):
                fleet = self.make_fleet({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n81:00.0 {FORTY_G} fw=2.40.5000\n"})
                self.assertPlayed(fleet.play("discover"))
                rewrite = remember + " /Burn record: device 81:00.0,/ { $0 = r } { print }"
                fleet.set_host_vars("s1", runpak_command=[
                    "sh", "-c", '"$@"; status=$?; awk "$0" mstflint.log > log.new && cat log.new > mstflint.log; '
                    'rm -f log.new; exit $status', rewrite,
                    os.path.join(HERE, "private-runpak"), fleet.host_dir("s1"), fleet.runpak])
                r = fleet.play("rollout")
                self.assertPlayed(r, 2)
                self.assertEqual(fleet.burns("s1"), [("04:00.0", NEW_10G), ("81:00.0", NEW_40G)])
                # 04:00.0, named twice, is not accounted for either.
                self.assertIn("runpak -u ended with status 0, and its event log lines account for 0 of the 2 "
                              "planned burns (not for 04:00.0, 81:00.0)", "\n".join(r.task("Stop the rollout")))
                self.assertEqual(fleet.outcomes()["s1"]["outcome"], "failed")


class Timeouts(FleetCase):
    """A hung runpak -d fails its server alone; a hung runpak -u is unknown,
    stops the rollout and is not tried again blindly."""

    def test_hung_discovery_and_hung_burn(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000 burn_delay_ms=6000\n",
            "s2": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "slow": f"04:00.0 {TEN_G} fw=2.7.1000 query_delay_ms=120000\n",
        }, {"slow": {"runpak_discover_timeout": 2}, "s1": {"runpak_apply_timeout": 2}})
        r = fleet.play("discover")
        self.assertPlayed(r, 2)
        self.assertIn("runpak -d did not end within 2 s", read(fleet.report_path("slow.failed")))
        self.assertTrue(os.path.isfile(fleet.report_path("s1.xml")))
        rows = {row["server"]: row["action"] for row in fleet.summary_rows()}
        self.assertEqual(rows["slow"], "discovery failed")
        self.assertTrue(os.path.isfile(fleet.report_path("fleet.html")))
        # The hung run was ended with what it started: at once, the next
        # discovery of that server finds its working directory free.
        fleet.change_server("slow", " query_delay_ms=120000", "")
        r = fleet.play("discover", "--limit", "slow")
        self.assertPlayed(r)
        self.assertTrue(os.path.isfile(fleet.report_path("slow.xml")))

        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertIn("did not end within its timeout", "\n".join(r.task("Stop the rollout")))
        outcome = fleet.outcomes()["s1"]
        self.assertEqual((outcome["outcome"], outcome["status"]), ("unknown", None))
        self.assertEqual(outcome_rows(fleet)["s2"], ("stopped", "1"))
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})

        # Not again: the next rollout refuses to start while s1 may still burn.
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertIn("s1: its last burn timed out", r.out)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})


class TruncatedReport(FleetCase):
    """A report that cannot be read fails its own server; the others get
    their summary and page."""

    def test_truncated_report(self):
        fleet = self.make_fleet({
            "good": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "cut": f"04:00.0 {TEN_G} fw=2.7.1000\n",
        })
        # On "cut", the report is cut short after runpak wrote it.
        command = ["sh", "-c", '"$@"; status=$?; truncate -s 120 nicdiscovery.xml; exit $status', "sh",
                   os.path.join(HERE, "private-runpak"), fleet.host_dir("cut"), fleet.runpak]
        fleet.set_host_vars("cut", runpak_command=command)
        r = fleet.play("discover")
        self.assertPlayed(r, 2)
        self.assertEqual(r.recap()["good"]["failed"], 0)
        self.assertEqual(r.recap()["cut"]["failed"], 1)
        self.assertIn("runpak-fleet: cut.xml:", "\n".join(r.task("Fail the servers whose discovery failed")))
        rows = {(row["server"], row["action"]) for row in fleet.summary_rows()}
        self.assertEqual(rows, {("good", "upgrade"), ("cut", "unreadable report")})
        self.assertTrue(os.path.isfile(fleet.report_path("fleet.html")))


class TwoRollouts(FleetCase):
    """Two rollouts of one reports directory: the second is refused. A
    rollout of another reports directory at the same time cannot run runpak
    on a server the first one is burning. The burn's outcome holds its own
    event log lines only."""

    def test_one_rollout_at_a_time(self):
        fleet = self.make_fleet({"s1": f"04:00.0 {TEN_G} fw=2.7.1000 burn_hold=1\n"})
        self.assertPlayed(fleet.play("discover"))
        other = os.path.join(fleet.root, "other-reports")
        shutil.copytree(fleet.reports, other)

        log_start = os.path.getsize(fleet.work("s1", "mstflint.log"))
        release = fleet.work("s1", "nic_fw", "burn.release")
        first = fleet.start("rollout")
        self.addCleanup(lambda: first.poll() is None and (open(release, "w").close(), first.kill(), first.wait()))
        calls = fleet.work("s1", "nic_fw", "mstflint.calls")
        deadline = time.monotonic() + 120
        while not fleet.burns("s1"):
            self.assertIsNone(first.poll(), "the first rollout ended before it burnt")
            self.assertLess(time.monotonic(), deadline, calls)
            time.sleep(0.2)
        log_size = os.path.getsize(fleet.work("s1", "mstflint.log"))

        second = fleet.play("rollout")
        self.assertPlayed(second, 2)
        self.assertIn("another rollout holds " + fleet.reports, second.out)
        third = fleet.play("rollout", "-e", "runpak_reports_dir=" + other)
        self.assertPlayed(third, 2)
        self.assertIn("another run of the collection holds", "\n".join(third.task("Stop the rollout")))
        # Neither started runpak on s1 while the first burnt.
        self.assertEqual(os.path.getsize(fleet.work("s1", "mstflint.log")), log_size)

        open(release, "w").close()
        r = fleet.finish(first)
        self.assertPlayed(r)
        self.assertEqual(fleet.burns("s1"), [("04:00.0", NEW_10G)])
        outcome = fleet.outcomes()["s1"]
        self.assertEqual(outcome["outcome"], "burnt")
        self.assertTrue(any("Upgrade SUCCESS" in line for line in outcome["log"]), outcome)
        self.assertEqual([line for line in outcome["log"] if "run lock" in line], [])
        # Only the first rollout ran runpak: its outcome holds exactly the
        # lines the event log gained since it started.
        with open(fleet.work("s1", "mstflint.log")) as f:
            f.seek(log_start)
            gained = [line.rstrip("\n") for line in f if line.strip()]
        # The activation that follows the burn writes its own lines after them.
        self.assertEqual(outcome["log"], gained[:len(outcome["log"])])
        self.assertEqual([line for line in gained[len(outcome["log"]):]
                          if "Burn record" in line or "Upgrade" in line or "run lock" in line], [])


class Limit(FleetCase):
    """--limit: the servers left out are "not in this run" and keep their
    plans; a later run burns them."""

    def test_limit(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "s2": f"04:00.0 {TEN_G} fw=2.7.1000\n81:00.0 {FORTY_G} fw=2.40.5000\n",
            "s3": f"04:00.0 {TEN_G} fw=2.9.1000\n",
        })
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", "--limit", "s1")
        self.assertPlayed(r)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)]})
        self.assertEqual(outcome_rows(fleet), {
            "s1": ("burnt", "1"), "s2": ("not in this run", "2"), "s3": ("not in this run", "0")})
        self.assertIn("not in this run 2", "\n".join(r.task("Show the outcome summary")))
        # The rest of the fleet later: s1 is not burnt again.
        self.assertPlayed(fleet.play("rollout"))
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)],
                                                 "s2": [("04:00.0", NEW_10G), ("81:00.0", NEW_40G)]})
        self.assertEqual({k: v[0] for k, v in outcome_rows(fleet).items()},
                         {"s1": "burnt", "s2": "burnt", "s3": "untouched"})


class PartialFailure(FleetCase):
    """One adapter burnt, the other failed: the outcome says so per adapter,
    and the retry burns only the one not yet at its target. The controller
    keeps only the archives of its last runs."""

    def test_partial_failure_and_retry(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000\n81:00.0 {FORTY_G} fw=2.40.5000 burn_status=1 burn_text=flash%20busy\n",
        })
        self.assertPlayed(fleet.play("discover"))
        self.assertPlayed(fleet.play("rollout"), 2)
        self.assertEqual(fleet.burns("s1"), [("04:00.0", NEW_10G), ("81:00.0", NEW_40G)])
        self.assertEqual(fleet.installed("s1", "04:00.0"), "2.9.1000")
        outcome = fleet.outcomes()["s1"]
        self.assertEqual(outcome["outcome"], "failed")
        adapters = {a["address"]: a["result"] for a in outcome["adapters"]}
        recorded = any("Burn record:" in line for line in outcome["log"])

        # The operator mends the second adapter's trouble and runs the rollout again.
        fleet.change_server("s1", " burn_status=1 burn_text=flash%20busy", "")
        r = fleet.play("rollout")
        if recorded:
            self.assertEqual(adapters, {"04:00.0": "burnt", "81:00.0": "failed"})
            self.assertPlayed(r)
            self.assertEqual(fleet.burns("s1"), [("04:00.0", NEW_10G), ("81:00.0", NEW_40G), ("81:00.0", NEW_40G)])
            self.assertIn("04:00.0 upgrade -> Nothing (burnt by an earlier run)", read(fleet.report_path("plan", "s1.xml")) + r.out)
            outcome = fleet.outcomes()["s1"]
            self.assertEqual(outcome["outcome"], "burnt")
            self.assertEqual({a["address"]: a["result"] for a in outcome["adapters"]}, {"81:00.0": "burnt"})
            self.assertEqual(outcome["burnt_earlier"], ["04:00.0"])
        else:
            # A runpak that writes no burn records: which adapter burnt is not
            # known, so the retry plans both again.
            self.assertEqual(adapters, {"04:00.0": "unknown", "81:00.0": "unknown"})
            self.assertEqual(len([b for b in fleet.burns("s1") if b[0] == "81:00.0"]), 2, r.out)

        # The controller keeps the archives its last runs use, and no older ones.
        def archives():
            names = sorted(os.listdir(fleet.report_path("images")))
            members = {}
            for name in names:
                with tarfile.open(fleet.report_path("images", name)) as tar:
                    members[name] = sorted(tar.getnames())
            return members
        kept = archives()
        kits = {name: m for name, m in kept.items() if name.startswith("kit-")}
        self.assertEqual(len(kits), 2, kits)  # with the repository's flash tool and without
        retried = ["nic_fw/" + NEW_40G] if recorded else sorted(["nic_fw/" + NEW_10G, "nic_fw/" + NEW_40G])
        self.assertEqual([m for name, m in kept.items() if not name.startswith("kit-")], [retried])
        # A discovery after the repository changed: its own archives alone.
        catalog = os.path.join(fleet.repository, "nic_fw", "NICFWData.xml")
        stamp = os.stat(catalog).st_mtime_ns + 10**9
        os.utime(catalog, ns=(stamp, stamp))
        self.assertPlayed(fleet.play("discover"))
        left = archives()
        self.assertEqual(len(left), 2, left)
        self.assertEqual(set(left) & set(kits), set())
        self.assertEqual(sorted(left.values()), sorted(kits.values()))


class FlashTool(FleetCase):
    """runpak_flash_tool: package links the server's own tool as
    nic_fw/mstflint; repository ships the repository's, and a repository
    link that leads nowhere is refused before anything is shipped."""

    def test_package_and_repository(self):
        if subprocess.run(["dpkg-query", "-W", "-f=${Status}", "mstflint"], capture_output=True,
                          text=True).stdout != "install ok installed":
            why = "Debian's mstflint is not installed (the test installs nothing)"
            if os.environ.get("RUNPAK_TEST_NO_SKIP") == "1":
                self.fail(why + " (RUNPAK_TEST_NO_SKIP)")
            self.skipTest(why)
        fleet = self.make_fleet({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"})
        self.assertPlayed(fleet.play("discover"))
        tool = fleet.work("s1", "nic_fw", "mstflint")
        self.assertFalse(os.path.islink(tool))
        self.assertIn("mstflint", read(fleet.work("s1", "shipped-files.txt")).split())

        # The server's own tool, linked. Here the link leads to a copy of the
        # stand-in outside nic_fw/ (the real tool finds no adapter), which
        # keeps its state where the server's is; the package check runs for real.
        # It lies in the working directory, which private-runpak keeps
        # reachable also when the fleet lies below /tmp.
        own = fleet.work("s1", "bin")
        os.makedirs(own)
        shutil.copy(fleet_standin(), os.path.join(own, "mstflint"))
        for f in ["server.conf", "mstflint.calls"]:
            os.symlink(fleet.work("s1", "nic_fw", f), os.path.join(own, f))
        own_tool = os.path.join(own, "mstflint")
        calls = len(fleet.calls("s1"))
        fleet.set_host_vars("s1", runpak_flash_tool="package", runpak_flash_tool_path=own_tool)
        r = fleet.play("discover")
        self.assertPlayed(r)
        self.assertEqual(os.readlink(tool), own_tool)
        self.assertTrue([line for line in r.task("Install the flash tool package") if line.startswith("ok: [s1]")], r.out)
        self.assertNotIn("mstflint", read(fleet.work("s1", "shipped-files.txt")).split())
        self.assertTrue(os.path.isfile(fleet.report_path("s1.xml")))
        self.assertGreater(len(fleet.calls("s1")), calls)

        # Back to the repository's tool, which is now a link that leads nowhere.
        repo_tool = os.path.join(fleet.repository, "nic_fw", "mstflint")
        os.remove(repo_tool)
        os.symlink("/nonexistent/mstflint", repo_tool)
        fleet.set_host_vars("s1", runpak_flash_tool="repository")
        r = fleet.play("discover")
        self.assertPlayed(r, 2)
        self.assertIn("is no file (a link that leads nowhere?)", r.out)
        self.assertEqual(os.readlink(tool), own_tool)


def fleet_standin():
    return os.environ["MSTFLINT_STANDIN"]


class Mirror(FleetCase):
    """runpak_repository_url: the servers fetch their planned images from a
    mirror (here on loopback) and check each against the controller's
    SHA256SUMS; a tampered image is refused and nothing is burnt."""

    def test_images_from_a_mirror(self):
        fleet = self.make_fleet({
            "s1": f"04:00.0 {TEN_G} fw=2.7.1000\n",
            "s2": f"81:00.0 {FORTY_G} fw=2.40.5000\n",
        })
        nic_fw = os.path.join(fleet.repository, "nic_fw")
        with open(os.path.join(nic_fw, "SHA256SUMS"), "w") as f:
            for image in sorted(os.listdir(nic_fw)):
                if image.endswith(".bin"):
                    with open(os.path.join(nic_fw, image), "rb") as fh:
                        f.write("%s  %s\n" % (hashlib.sha256(fh.read()).hexdigest(), image))
        mirror = os.path.join(fleet.root, "mirror")
        shutil.copytree(fleet.repository, mirror)
        with open(os.path.join(mirror, "nic_fw", NEW_10G), "ab") as f:
            f.write(b"tampered")
        server = subprocess.Popen([sys.executable, "-u", "-m", "http.server", "--bind", "127.0.0.1", "0"],
                                  cwd=mirror, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (server.kill(), server.wait()))
        port = re.search(r"port (\d+)", server.stdout.readline()).group(1)
        url = "-e runpak_repository_url=http://127.0.0.1:%s/" % port

        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", *url.split(" ", 1))
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {})
        self.assertIn("checksum", "\n".join(r.task("Stop the rollout")).lower())
        self.assertEqual(fleet.outcomes()["s1"]["outcome"], "failed")

        shutil.copy(os.path.join(nic_fw, NEW_10G), os.path.join(mirror, "nic_fw", NEW_10G))
        r = fleet.play("rollout", *url.split(" ", 1))
        self.assertPlayed(r)
        self.assertEqual(self.all_burns(fleet), {"s1": [("04:00.0", NEW_10G)], "s2": [("81:00.0", NEW_40G)]})
        self.assertEqual({name: fleet.images(name) for name in fleet.servers}, {"s1": [NEW_10G], "s2": [NEW_40G]})
        # The controller packed and sent no image, only the repository for discovery.
        self.assertEqual([f for f in os.listdir(fleet.report_path("images")) if not f.startswith("kit-")], [])
        server.kill()
        fetched = re.findall(r'"GET /nic_fw/(\S+) HTTP', server.communicate()[1])
        self.assertEqual(sorted(set(fetched)), sorted([NEW_10G, NEW_40G]))


class BurnRecords(unittest.TestCase):
    """The collection's reading of runpak's "Burn record" lines, on lines of
    the agreed format: what a retry leaves out depends on it."""

    LINES = [
        "[INFO]     [Fri Dec 18 21:04:13 2026] Burn record: device 04:00.0, PSID MT_1090120019, from 2.8.1000 "
        "to 2.9.1000, image fw-dual10g-2_9_1000.bin, SHA-256 " + "0123456789abcdef" * 4 + ", result success",
        # A name with a comma, no digest, a failure.
        "[INFO]     [Fri Dec 18 21:04:14 2026] Burn record: device 81:00.0, PSID MT_1090111023, from 2.40.5000 "
        "to 2.42.5000, image fw, odd.bin, SHA-256 -, result failed",
        # Not records: an unknown result, a digest that is no digest, another line.
        "[INFO]     [Fri Dec 18 21:04:14 2026] Burn record: device 82:00.0, PSID X, from 1 to 2, image a.bin, "
        "SHA-256 -, result maybe",
        "[INFO]     [Fri Dec 18 21:04:14 2026] Burn record: device 83:00.0, PSID X, from 1 to 2, image a.bin, "
        "SHA-256 12ab, result success",
        "[INFO]     [Fri Dec 18 21:04:15 2026] Upgrade SUCCESS",
    ]

    def test_records(self):
        root = new_root()
        self.addCleanup(shutil.rmtree, root, True)
        role = os.path.join(collections, "ansible_collections", "ferrowave", "runpak", "roles", "runpak")
        out = os.path.join(root, "records.json")
        playbook = os.path.join(root, "records.yml")
        with open(playbook, "w") as f:
            json.dump([{
                "hosts": "localhost", "gather_facts": False,
                "vars_files": [os.path.join(role, "vars", "main.yml")],
                # A run's result as run.yml registers it: runpak's output,
                # the marker, the run's event log lines.
                "vars": {"runpak_run": {"stdout_lines": ["Ferrowave", "==== runpak-run: event log lines of this run ===="]
                                        + self.LINES}},
                "tasks": [{"ansible.builtin.copy": {"content": "{{ runpak_recorded | to_json }}", "dest": out,
                                                    "mode": "0644"}}],
            }], f)
        proc = subprocess.run(["ansible-playbook", "-i", "localhost,", "-c", "local", playbook], cwd=root,
                              env=dict(os.environ, ANSIBLE_HOME=os.path.join(root, "home"), ANSIBLE_NOCOLOR="1"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        with open(out) as f:
            records = json.load(f)
        self.assertEqual([(r["address"], r["psid"], r["from"], r["to"], r["image"], r["sha256"], r["result"])
                          for r in records], [
            ("04:00.0", "MT_1090120019", "2.8.1000", "2.9.1000", NEW_10G, "0123456789abcdef" * 4, "success"),
            ("81:00.0", "MT_1090111023", "2.40.5000", "2.42.5000", "fw, odd.bin", "-", "failed"),
        ])


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class BaselineCase(FleetCase):
    def write_baseline(self, fleet, forty_g_sha256=None):
        """The fleet's baseline: the 10G cards at 2.9.1000 (the group hold
        at 2.8.1000) with a ceiling of 2.9.1200, the 40G cards by device at
        2.42.5000 (pinned to forty_g_sha256 when given)."""
        nic_fw = os.path.join(fleet.repository, "nic_fw")
        path = os.path.join(fleet.root, "baseline.yml")
        with open(path, "w") as f:
            f.write("adapters:\n"
                    "  - psid: MT_1090120019\n"
                    "    target: 2.9.1000\n"
                    f"    sha256: {sha256_of(os.path.join(nic_fw, NEW_10G))}\n"
                    "    ceiling: 2.9.1200\n"
                    "    groups:\n"
                    "      hold:\n"
                    "        target: 2.8.1000\n"
                    f"        sha256: {sha256_of(os.path.join(nic_fw, OLD_10G))}\n"
                    "  - device: \"1007\"\n"
                    "    psid: \"MT_109011*\"\n"
                    "    target: 2.42.5000\n"
                    f"    sha256: {forty_g_sha256 or sha256_of(os.path.join(nic_fw, NEW_40G))}\n")
        for name in fleet.servers:
            fleet.set_host_vars(name, runpak_baseline=path)
        return path


class Waves(FleetCase):
    """A batch larger than forks burns in waves: the plan says so, from
    the forks the configuration sets and runpak_serial."""

    def test_batches_beyond_forks(self):
        fleet = self.make_fleet({name: f"04:00.0 {TEN_G} fw=2.8.1000\n" for name in ["w1", "w2", "w3", "w4"]})
        self.assertPlayed(fleet.play("discover"))
        r = fleet.play("rollout", "--check", "-e", '{"runpak_serial": [1, "100%"]}', env={"ANSIBLE_FORKS": "2"})
        self.assertPlayed(r)
        told = "\n".join(r.task("Tell the batches"))
        self.assertIn("batches of 1, 3 servers (forks 2,", told)
        self.assertIn("a batch of 3 servers runs in waves of at most 2 (forks)", told)
        r = fleet.play("rollout", "--check", "-e", '{"runpak_serial": [1, 2, "50%"]}')
        self.assertPlayed(r)
        told = "\n".join(r.task("Tell the batches"))
        self.assertIn("batches of 1, 2, 1 servers (forks 6,", told)
        self.assertNotIn("waves", told)


class BaselineRollout(BaselineCase):
    """runpak_baseline: the rollout plans every server to the baseline in
    one call (a group's own target for its members), shows that plan in
    check mode without changing anything, burns it, and ends compliant; the
    same rollout again has nothing to do."""

    def test_rollout_to_the_baseline(self):
        fleet = self.make_fleet({
            "b1": f"04:00.0 {TEN_G} fw=2.7.1000\n81:00.0 {FORTY_G} fw=2.40.5000\n",
            "b2": f"04:00.0 {TEN_G} fw=2.7.1000\n",       # in hold: 2.8.1000, not the catalog's newest
            "b3": f"04:00.0 {TEN_G} fw=2.9.1000\n",       # at the target
        })
        fleet.put_in_group("hold", "b2")
        self.write_baseline(fleet)
        self.assertPlayed(fleet.play("discover"))

        logs = {name: fleet.log(name) for name in fleet.servers}
        r = fleet.play("rollout", "--check")
        self.assertPlayed(r)
        shown = "\n".join(r.task("Show the plan"))
        for line in ["would burn:", "04:00.0 upgrade -> upgrade 2.9.1000", "81:00.0 upgrade -> upgrade 2.42.5000",
                     "04:00.0 upgrade -> upgrade 2.8.1000"]:
            self.assertIn(line, shown)
        self.assertRegex(shown, r"ok: \[b3\] => \{\s+\"msg\": \[\s+\"nothing to burn")
        self.assertEqual(self.all_burns(fleet), {})
        self.assertEqual(logs, {name: fleet.log(name) for name in fleet.servers})
        self.assertEqual(fleet.outcomes(), {})

        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual(self.all_burns(fleet), {"b1": [("04:00.0", NEW_10G), ("81:00.0", NEW_40G)],
                                                 "b2": [("04:00.0", OLD_10G)]})
        self.assertEqual([fleet.installed("b1", "04:00.0"), fleet.installed("b1", "81:00.0"),
                          fleet.installed("b2", "04:00.0")], ["2.9.1000", "2.42.5000", "2.8.1000"])
        # Compliance from the history the rollout just recorded, not from
        # the reports of before the burns.
        compliance = "\n".join(r.task("Show the compliance"))
        self.assertIn("4 adapters: compliant 4, below floor 0, off target 0, above ceiling 0", compliance)

        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual({name: counts["changed"] for name, counts in r.recap().items()},
                         {name: 0 for name in fleet.servers}, r.out)
        self.assertEqual(len(self.all_burns(fleet)["b1"]) + len(self.all_burns(fleet)["b2"]), 3)
        self.assertIn("compliant 4", "\n".join(r.task("Show the compliance")))


class ConfigCase(FleetCase):
    """Fleets whose baseline (or a file of configuration) wants SR-IOV with
    eight virtual functions on the 10G cards."""

    WANTED = "    config: {SRIOV_EN: true, NUM_OF_VFS: 8}\n"

    def config_baseline(self, fleet):
        """The baseline: the 10G cards at 2.9.1000 with the wanted configuration."""
        path = os.path.join(fleet.root, "baseline.yml")
        with open(path, "w") as f:
            f.write("adapters:\n  - psid: MT_1090120019\n    target: 2.9.1000\n"
                    f"    sha256: {sha256_of(os.path.join(fleet.repository, 'nic_fw', NEW_10G))}\n" + self.WANTED)
        for name in fleet.servers:
            fleet.set_host_vars(name, runpak_baseline=path)

    def config_file(self, fleet):
        """A file of configuration alone, given as runpak_config."""
        path = os.path.join(fleet.root, "config.yml")
        with open(path, "w") as f:
            f.write("adapters:\n  - psid: MT_1090120019\n" + self.WANTED)
        for name in fleet.servers:
            fleet.set_host_vars(name, runpak_config=path)

    def discover(self, fleet):
        """Discovery, and each server's configuration reading, as runpak-config
        show --json prints it on the server, where discovery keeps none."""
        self.assertPlayed(fleet.play("discover"))
        for name in fleet.servers:
            path = fleet.report_path(name + ".config.json")
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(subprocess.run(fleet.config_command(name) + ["show", "--json"], cwd=fleet.work(name),
                                           capture_output=True, check=True).stdout)

    def booted(self, fleet, name, key):
        """(current, next boot) of the key, by the stand-in's state file."""
        conf = read(fleet.work(name, "nic_fw", "server.conf"))
        _, current, next_boot = re.search(r"\bcfg_%s=(\d+)/(\d+)/(\d+)" % key, conf).groups()
        return current, next_boot

    def config_sets(self, fleet, name):
        return [line for line in read_or_empty(fleet.work(name, "nic_fw", "mstconfig.calls")).splitlines()
                if " set " in line]


def read_or_empty(path):
    return read(path) if os.path.exists(path) else ""


# A 10G card at the catalog's newest firmware, SR-IOV off, no virtual functions.
SRIOV_OFF = f"04:00.0 {TEN_G} fw=2.9.1000 cfg_SRIOV_EN=0/0/0 cfg_NUM_OF_VFS=0/0/0"


class ConfigRollout(ConfigCase):
    """Configuration alone (state configure): shown in check mode without a
    change, set by runpak-config apply, made current by a reset or left
    waiting for a reboot by a live activation, and read back."""

    def test_set_reset_and_read_back(self):
        fleet = self.make_fleet({"k1": SRIOV_OFF + "\n", "k2": SRIOV_OFF + "\n"},
                                {name: {"runpak_activation": "reset"} for name in ["k1", "k2"]})
        self.config_baseline(fleet)
        self.discover(fleet)

        r = fleet.play("rollout", "--check")
        self.assertPlayed(r)
        shown = "\n".join(r.task("Show the plan"))
        self.assertIn("would set: 0000:04:00.0 SRIOV_EN False(0) -> 1", shown)
        self.assertIn("would set: 0000:04:00.0 NUM_OF_VFS 0 -> 8", shown)
        self.assertNotIn("would burn", shown)
        for name in fleet.servers:
            self.assertEqual(self.config_sets(fleet, name), [], name)
            self.assertEqual(self.booted(fleet, name, "NUM_OF_VFS"), ("0", "0"))
            self.assertEqual([c for c in fleet.devlink_calls(name) if " reload " in c], [], name)
        self.assertEqual(fleet.outcomes(), {})
        self.assertFalse(os.path.exists(fleet.report_path("config")))

        flash_calls = {name: fleet.calls(name) for name in fleet.servers}
        r = fleet.play("rollout")
        self.assertPlayed(r)
        # runpak -u was not started: the flash tool was not asked again.
        self.assertEqual(flash_calls, {name: fleet.calls(name) for name in fleet.servers})
        for name in fleet.servers:
            # One set, then the reset made it current.
            self.assertEqual(len(self.config_sets(fleet, name)), 1, name)
            self.assertEqual([self.booted(fleet, name, k) for k in ["SRIOV_EN", "NUM_OF_VFS"]], [("1", "1"), ("8", "8")])
            self.assertIn("/usr/sbin/devlink dev reload pci/0000:04:00.0 action fw_activate", fleet.devlink_calls(name))
            with open(fleet.report_path("config", name + ".json")) as f:
                self.assertEqual([a["outcome"] for a in json.load(f)["adapters"]], ["set-pending-reset"])
            after = read(fleet.report_path("config", name + ".after.json"))
            self.assertEqual(json.loads(after)["adapters"][0]["keys"]["NUM_OF_VFS"]["current"], "8")
            self.assertEqual(read(fleet.report_path(name + ".config.json")), after)
            self.assertEqual(fleet.outcomes()[name]["config"], {"status": 3, "waiting": [], "verified": True})
        # k1 proved the configuration alone: k2 followed in the next batch.
        self.assertIn("k1 set its configuration and read it back in place: the rollout widens",
                      "\n".join(r.task("Tell whether the canary batch counts")))
        self.assertIn("compliant 2", "\n".join(r.task("Show the compliance")))

        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual({name: counts["changed"] for name, counts in r.recap().items()},
                         {name: 0 for name in fleet.servers}, r.out)
        self.assertEqual([len(self.config_sets(fleet, name)) for name in fleet.servers], [1, 1])

    def test_live_activation_leaves_it_waiting(self):
        fleet = self.make_fleet({"k1": SRIOV_OFF + "\n", "k2": SRIOV_OFF + "\n", "k3": SRIOV_OFF + "\n"})
        self.config_file(fleet)
        self.discover(fleet)
        # k3's configuration was not read: it is told, and left alone.
        os.remove(fleet.report_path("k3.config.json"))
        r = fleet.play("rollout")
        self.assertPlayed(r)
        self.assertEqual({name: r.recap()[name]["failed"] for name in fleet.servers}, {"k1": 0, "k2": 0, "k3": 0})
        self.assertRegex("\n".join(r.task("Show the plan")),
                         r"ok: \[k3\] => \{\s+\"msg\": \[\s+\"nothing to burn: runpak is not started\",\s+"
                         r"\"configuration is not planned: [^\"]*no configuration reading")
        self.assertEqual(self.config_sets(fleet, "k3"), [])
        self.assertEqual(fleet.outcomes()["k3"]["outcome"], "untouched")
        for name in ["k1", "k2"]:
            # Next boot is the wanted state, current is unchanged.
            self.assertEqual([self.booted(fleet, name, k) for k in ["SRIOV_EN", "NUM_OF_VFS"]], [("0", "1"), ("0", "8")])
            self.assertEqual([(a["outcome"], a["config"]["verified"]) for a in fleet.activation(name)["adapters"]],
                             [("pending-reboot", None)])
            self.assertEqual(fleet.outcomes()[name]["outcome"], "burnt")
            self.assertFalse(fleet.outcomes()[name]["config"]["verified"])
        waiting = "\n".join(r.task("Tell which configuration waits for a reboot"))
        self.assertIn("0000:04:00.0: configuration waits for a reboot: NUM_OF_VFS 0 -> 8", waiting)
        # Waiting proves nothing: each server was a canary batch of its own.
        told = "\n".join(r.task("Tell whether the canary batch counts"))
        self.assertIn("k1 set no configuration it read back in place", told)
        self.assertIn("k2 set no configuration it read back in place", told)


class ConfigCanary(ConfigCase):
    """Configuration beside a burn is set once, after the burn and before
    the activation; a set that fails stops the rollout at the canary."""

    def test_burn_then_configuration_then_activation(self):
        fleet = self.make_fleet({"b1": SRIOV_OFF.replace("fw=2.9.1000", "fw=2.8.1000 running=2.8.1000 live=refuse")
                                 + "\n"}, {"b1": {"runpak_activation": "reset"}})
        self.config_baseline(fleet)
        self.discover(fleet)
        r = fleet.play("rollout")
        self.assertPlayed(r)
        shown = "\n".join(r.task("Show the plan"))
        self.assertIn("will burn:", shown)
        self.assertIn("will set: 0000:04:00.0 NUM_OF_VFS 0 -> 8", shown)
        self.assertEqual(fleet.burns("b1"), [("04:00.0", NEW_10G)])
        self.assertEqual(len(self.config_sets(fleet, "b1")), 1)
        # The event log's order: the burn, the set, the activation.
        log = fleet.log("b1").splitlines()
        burn = [i for i, line in enumerate(log) if "Burn record: device 04:00.0" in line]
        config = [i for i, line in enumerate(log) if "Configuration record: device 0000:04:00.0" in line]
        activate = [i for i, line in enumerate(log) if "Activation run started" in line]
        self.assertTrue(burn and config and activate, fleet.log("b1"))
        self.assertEqual(len(config), 1, fleet.log("b1"))
        self.assertLess(burn[-1], config[0], fleet.log("b1"))
        self.assertLess(config[0], activate[0], fleet.log("b1"))
        self.assertEqual([self.booted(fleet, "b1", k) for k in ["SRIOV_EN", "NUM_OF_VFS"]], [("1", "1"), ("8", "8")])
        self.assertEqual([(a["outcome"], a["running"]) for a in fleet.activation("b1")["adapters"]],
                         [("activated-reset", "2.9.1000")])
        self.assertIn("compliant 1", "\n".join(r.task("Show the compliance")))

    def test_failed_set_stops_the_canary(self):
        fleet = self.make_fleet({"f1": SRIOV_OFF + " config_fail=Failed%20to%20set%20configuration\n",
                                 "f2": SRIOV_OFF + "\n", "f3": SRIOV_OFF + "\n"})
        self.config_file(fleet)
        self.discover(fleet)
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("the configuration of f1 failed: runpak-config apply ended with status 2 on f1", failure)
        self.assertIn("Failed to set configuration", failure)
        self.assertNotIn("Sum up the rollout", r.out)
        self.assertEqual(self.booted(fleet, "f1", "NUM_OF_VFS"), ("0", "0"))
        # Not activated, and nothing after it set.
        self.assertEqual([c for c in fleet.devlink_calls("f1") if " reload " in c], [])
        self.assertIsNone(fleet.activation("f1"))
        for name in ["f2", "f3"]:
            self.assertEqual(self.config_sets(fleet, name), [], name)
        self.assertEqual({name: o["outcome"] for name, o in fleet.outcomes().items()}, {"f1": "failed"})
        with open(fleet.report_path("config", "f1.json")) as f:
            self.assertEqual([a["outcome"] for a in json.load(f)["adapters"]], ["failed"])

    def test_not_in_place_after_the_activation_stops_the_canary(self):
        # n1's runpak-activate finds no mstconfig: it does not know that the
        # configuration waits, calls the card active, and the reading after
        # it shows the old values current.
        fleet = self.make_fleet({"n1": SRIOV_OFF + "\n", "n2": SRIOV_OFF + "\n"})
        fleet.set_host_vars("n1", runpak_activate_command=[
            "env", "DEVLINK_STANDIN=" + tool("DEVLINK_STANDIN"), "MSTFWRESET_STANDIN=" + tool("MSTFWRESET_STANDIN"),
            os.path.join(HERE, "private-runpak-activate"), fleet.host_dir("n1"), tool("RUNPAK_ACTIVATE")])
        self.config_file(fleet)
        self.discover(fleet)
        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual([a["outcome"] for a in fleet.activation("n1")["adapters"]], ["active"])
        failure = "\n".join(r.task("Stop the rollout"))
        self.assertIn("the configuration of n1 failed: configuration not in place after activation: "
                      "SRIOV_EN wanted 1, current False(0)", failure)
        self.assertIn("configuration not in place after activation: NUM_OF_VFS wanted 8, current 0", failure)
        self.assertEqual(self.booted(fleet, "n1", "NUM_OF_VFS"), ("0", "8"))
        self.assertEqual(json.loads(read(fleet.report_path("n1.config.json")))["adapters"][0]["keys"]["NUM_OF_VFS"],
                         {"offered": True, "default": "0", "current": "0", "next_boot": "8"})
        self.assertEqual(self.config_sets(fleet, "n2"), [])
        self.assertEqual({name: o["outcome"] for name, o in fleet.outcomes().items()}, {"n1": "failed"})


class BaselineRefusals(BaselineCase):
    """A server with an adapter above its ceiling, and one whose pinned
    image differs from the repository's, are refused with their reasons in
    check mode and in the rollout while the others burn; a server the
    rollout leaves non-compliant makes the playbook fail, naming it."""

    def test_refused_and_left_non_compliant(self):
        fleet = self.make_fleet({
            "r1": f"04:00.0 {TEN_G} fw=2.7.1000\n",                    # burns
            "r2": f"05:00.0 {TEN_G_B} fw=2.10.1000\n",                 # above the ceiling
            "r3": f"81:00.0 {FORTY_G} fw=2.40.5000\n",                 # its image is not the pinned one
            "r4": f"04:00.0 15b3 1003 0200 15b3 0050 psid=MT_0000000099 fw=2.7.1000\n",  # unknown to the baseline
        })
        self.write_baseline(fleet, forty_g_sha256="0" * 64)
        self.assertPlayed(fleet.play("discover"))
        ceiling = "The baseline refuses the plan of r2: "
        ceiling_reason = "2.10.1000 is above the baseline's ceiling 2.9.1200 and a downgrade to 2.9.1000 is not allowed"
        digest = "is not the baseline's " + "0" * 64 + " for 2.42.5000: the image changed"

        r = fleet.play("rollout", "--check")
        self.assertPlayed(r, 2)
        shown = "\n".join(r.task("Show the plan"))
        self.assertIn(ceiling, shown)
        self.assertIn(ceiling_reason, shown)
        self.assertIn("The baseline refuses the plan of r3: ", shown)
        self.assertIn(digest, shown)
        self.assertIn("04:00.0 upgrade -> upgrade 2.9.1000", shown)
        self.assertEqual(self.all_burns(fleet), {})

        r = fleet.play("rollout")
        self.assertPlayed(r, 2)
        self.assertEqual(self.all_burns(fleet), {"r1": [("04:00.0", NEW_10G)]})
        self.assertEqual(fleet.installed("r2", "05:00.0"), "2.10.1000")
        recap = r.recap()
        self.assertEqual({name: recap[name]["failed"] for name in fleet.servers},
                         {"r1": 0, "r2": 1, "r3": 1, "r4": 1})
        failed = "\n".join(r.task("Fail the servers that are not compliant"))
        self.assertIn("r4 is not compliant with the baseline", failed)
        self.assertRegex(failed, r"r4\s+04:00.0 .*MT_0000000099\s+2.7.1000\s+unknown PSID")
        compliance = "\n".join(r.task("Show the compliance"))
        self.assertRegex(compliance, r"r2\s+05:00.0 .*2.10.1000\s+2.9.1000\s+above ceiling")
        self.assertNotRegex(compliance, r"\br1\s")


class Refusals(FleetCase):
    """What would go wrong later is refused at the start, before anything
    reaches a server."""

    def test_refused_at_the_start(self):
        cases = [
            # (servers, host vars, playbook, text of the refusal, what it would break)
            ({"a=b": f"04:00.0 {TEN_G} fw=2.7.1000\n"}, {}, "discover",
             "cannot name a server's reports", "--apply-host HOST=LIST"),
            ({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"}, {"s1": {"runpak_command": "/usr/sbin/runpak -x"}},
             "discover", "runpak_command must be a list", "a program named after the whole string"),
            ({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"}, {}, "rollout",
             "holds no discovery results", "a rollout that calls every server untouched"),
            ({"s1": f"04:00.0 {TEN_G} fw=2.7.1000\n"}, {"s1": {"runpak_config": "/nonexistent/config.yml"}},
             "rollout", "runpak_config /nonexistent/config.yml is no file on the controller",
             "plans that fail once the reports directory is taken"),
        ]
        for servers, host_vars, playbook, refusal, breaks in cases:
            with self.subTest(breaks):
                fleet = self.make_fleet(servers, host_vars)
                os.makedirs(fleet.reports)
                r = fleet.play(playbook)
                self.assertPlayed(r, 2)
                self.assertIn(refusal, r.out)
                self.assertEqual(os.listdir(fleet.reports), [])
                for name in servers:
                    self.assertEqual(fleet.log(name), "", name)
                    self.assertFalse(os.path.exists(fleet.work(name, "nic_fw", "NICFWData.xml")), name)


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


class Demo(unittest.TestCase):
    """scripts/fleet-demo.sh, run as the collection's README gives it, in a
    copy of the source tree that has never been built: it builds what the
    rollout runs and shows a discovery, a plan and a rollout with its
    activation. The copy goes afterwards, its build and fleet with it."""

    def test_demo_as_the_readme_gives_it(self):
        readme = read(os.path.join(SOURCE_DIR, "ansible", "README.md"))
        command = re.search(r"(?m)^    (sudo sh scripts/fleet-demo\.sh)$", readme).group(1)
        if not shutil.which("sudo"):
            self.skipTest("sudo is not installed (scripts/install-deps.sh installs it)")
        root = new_root()
        self.addCleanup(shutil.rmtree, root, True)
        clone = os.path.join(root, "source")
        tracked = subprocess.run(["git", "-C", SOURCE_DIR, "ls-files", "-z"], capture_output=True, check=True,
                                 text=True).stdout.split("\0")
        for name in filter(None, tracked):
            if os.path.lexists(os.path.join(SOURCE_DIR, name)):
                os.makedirs(os.path.dirname(os.path.join(clone, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(clone, name), follow_symlinks=False)
        proc = subprocess.run(shlex.split(command), cwd=clone, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=1500)
        self.assertEqual(proc.returncode, 0, proc.stdout[-6000:])
        out = proc.stdout
        for shown in ["=== 1. Discover", "TASK [ferrowave.runpak.runpak : Show the fleet summary]", "would burn:",
                      "TASK [ferrowave.runpak.runpak : Run runpak-activate live]",
                      "6 servers: burnt 2, failed 0, untouched 4, stopped 0", "=== Done"]:
            self.assertIn(shown, out)
        self.assertRegex(out, r"(?m)^\S+\s+s2\s+activation\s+81:00.0\s.*2\.42\.5000.*\s(active|activated-live)\s*$")
        reports = os.path.join(clone, "build", "fleet-demo", "reports")
        for name in ["s1", "s2"]:
            with open(os.path.join(reports, "activation", name + ".json")) as f:
                self.assertEqual(json.load(f)["status"], 0, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)

# SPDX-License-Identifier: GPL-2.0-or-later
"""A fleet of simulated servers for the Ansible collection's tests.

Each server is an inventory host with ansible_connection local and a
directory of its own: the working directory runpak runs in (work/), its
umockdev device file, and its private /tmp and /run/lock (see
private-runpak). The stand-in flash tool keeps the server's state in
work/nic_fw/server.conf, so a burn on one server changes only that server.
The playbooks run for real with ansible-playbook on the installed collection.
"""

import csv
import json
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
DEMO = os.path.join(SOURCE_DIR, "tests", "fixtures", "demo")

TEN_G = "15b3 1003 0200 15b3 0050 psid=MT_1090120019"      # catalog: 2.9.1000, 2.8.1000
TEN_G_B = "15b3 1003 0200 15b3 0051 psid=MT_1090120019"
FORTY_G = "15b3 1007 0207 15b3 0006 psid=MT_1090111023"    # catalog: 2.42.5000
OTHER_VENDOR = "1ff0 1572 0200 1ff0 0001"

# Six servers: upgrades on some, nothing to do on others, no adapter of the
# vendor on one.
SIX = {
    "s1": f"04:00.0 {TEN_G} fw=2.7.1000\n81:00.0 {FORTY_G} fw=2.42.5000\n",   # upgrade + current
    "s2": f"04:00.0 {TEN_G} fw=2.8.1000\n81:00.0 {FORTY_G} fw=2.40.5000\n",   # two upgrades
    "s3": f"04:00.0 {TEN_G} fw=2.9.1000\n",                                   # current
    "s4": f"05:00.0 {TEN_G_B} fw=2.9.1200\n",                                 # newer than the repository
    "s5": f"82:00.0 {OTHER_VENDOR}\n",                                        # no adapter of the vendor
    "s6": f"04:00.0 {TEN_G} fw=2.7.1000\n",                                   # upgrade, edited to Nothing
}


def tool(name):
    """Path of a built program, from the environment the test runner sets."""
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        raise RuntimeError("%s must name a built program (got %r)" % (name, path))
    return path


def read(path):
    """The text of a file, empty when there is none."""
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def install_collection(dest):
    """Builds the collection archive from ansible/ and installs it below dest."""
    archive_dir = os.path.join(dest, "archive")
    subprocess.run(["ansible-galaxy", "collection", "build", "--force", "--output-path", archive_dir],
                   cwd=os.path.join(SOURCE_DIR, "ansible"), check=True, stdout=subprocess.DEVNULL)
    (archive,) = os.listdir(archive_dir)
    collections = os.path.join(dest, "collections")
    subprocess.run(["ansible-galaxy", "collection", "install", "--force", "-p", collections,
                    os.path.join(archive_dir, archive)], check=True, stdout=subprocess.DEVNULL,
                   env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=collections))
    return collections


class Result:
    def __init__(self, status, out):
        self.status = status
        self.out = out

    def task(self, name):
        """The console lines of every task of that name (the text after TASK [...])."""
        lines, taking = [], False
        for line in self.out.splitlines():
            if line.startswith(("TASK [", "PLAY [", "PLAY RECAP")):
                taking = line.startswith("TASK [") and re.search(r"\] \*+$", line) and \
                    line[len("TASK ["):line.rindex("]")].split(" : ")[-1] == name
                continue
            if taking:
                lines.append(line)
        return lines

    def recap(self):
        """Host -> {"ok": n, "changed": n, "failed": n, ...} from PLAY RECAP."""
        hosts = {}
        for m in re.finditer(r"^(\S+)\s+: ((?:\w+=\d+\s*)+)$", self.out, re.M):
            hosts[m.group(1)] = {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2))}
        return hosts


class Fleet:
    def __init__(self, root, collections, servers, host_vars=None):
        """servers: {name: server description text} (tests/README.md);
        host_vars: {name: {variable: value}} for the inventory."""
        self.root = root
        self.collections = collections
        self.runpak = tool("RUNPAK")
        self.repository = os.path.join(root, "repository")
        self.reports = os.path.join(root, "reports")
        self.servers = list(servers)
        self._write_repository()
        for name, description in servers.items():
            self._write_server(name, description)
        self.host_vars = {name: dict(v) for name, v in (host_vars or {}).items()}
        self.groups = {}
        self._write_inventory(self.host_vars)

    def set_host_vars(self, name, **variables):
        """Changes a server's inventory variables for the next play."""
        self.host_vars.setdefault(name, {}).update(variables)
        self._write_inventory(self.host_vars)

    def put_in_group(self, group, *names):
        """Puts servers in an inventory group besides runpak_servers."""
        self.groups.setdefault(group, []).extend(names)
        self._write_inventory(self.host_vars)

    def lose(self, name):
        """The server can no longer be reached: Ansible cannot make its
        temporary directory there."""
        self.set_host_vars(name, ansible_remote_tmp="/proc/no-such-directory/ansible")

    def over_ssh(self, name, ssh_connection=None):
        """The server is reached over Ansible's ssh connection, through
        fake-ssh: its login session has ssh_connection as SSH_CONNECTION
        (none when None), and it can drop out (vanish_after)."""
        if ssh_connection is not None:
            with open(os.path.join(self.host_dir(name), "ssh-connection"), "w") as f:
                f.write(ssh_connection)
        self.set_host_vars(name, ansible_connection="ssh", ansible_host=self.host_dir(name),
                           ansible_ssh_executable=os.path.join(HERE, "fake-ssh"),
                           ansible_ssh_transfer_method="piped", ansible_pipelining=True)

    def vanish_after(self, name, run):
        """The server reached over ssh drops out once run ends: "runpak -u",
        "runpak-activate"."""
        with open(os.path.join(self.host_dir(name), "vanish-after"), "w") as f:
            f.write(run)

    def come_back(self, name):
        """The server that dropped out answers again, and stays."""
        for f in ["gone", "vanish-after"]:
            path = os.path.join(self.host_dir(name), f)
            if os.path.exists(path):
                os.remove(path)

    def change_server(self, name, old, new):
        """The server's adapters change after discovery (or its trouble is
        mended): old becomes new in its description."""
        conf = self.work(name, "nic_fw", "server.conf")
        text = read(conf)
        with open(conf, "w") as f:
            f.write(text.replace(old, new))

    def _write_repository(self):
        nic_fw = os.path.join(self.repository, "nic_fw")
        os.makedirs(nic_fw)
        for f in os.listdir(DEMO):
            if f.endswith((".xml", ".bin")):
                shutil.copy(os.path.join(DEMO, f), nic_fw)
        shutil.copy(tool("MSTFLINT_STANDIN"), os.path.join(nic_fw, "mstflint"))

    def host_dir(self, name):
        return os.path.join(self.root, "servers", name)

    def work(self, name, *parts):
        return os.path.join(self.host_dir(name), "work", *parts)

    def _write_server(self, name, description):
        os.makedirs(self.work(name, "nic_fw"))
        with open(self.work(name, "nic_fw", "server.conf"), "w") as f:
            f.write(description)
        with open(os.path.join(self.host_dir(name), "server.umockdev"), "w") as f:
            subprocess.run([tool("MSTFLINT_STANDIN"), "--umockdev", self.work(name, "nic_fw", "server.conf")],
                           stdout=f, check=True)

    def config_command(self, name, mstconfig=None):
        """How the server starts runpak-config: with the stand-ins bound over
        the tools, mstconfig the stand-in (None), the program at that path, or
        none ("": its package not installed)."""
        return ["env", "DEVLINK_STANDIN=" + tool("DEVLINK_STANDIN"), "MSTFWRESET_STANDIN=" + tool("MSTFWRESET_STANDIN"),
                "MSTCONFIG_STANDIN=" + (tool("MSTCONFIG_STANDIN") if mstconfig is None else mstconfig),
                os.path.join(HERE, "private-runpak-config"), self.host_dir(name), tool("RUNPAK_CONFIG")]

    def without_mstconfig(self, name):
        """The server has no /usr/bin/mstconfig from the next play on."""
        self.set_host_vars(name, runpak_config_command=self.config_command(name, mstconfig=""))

    def _write_inventory(self, host_vars):
        hosts = {}
        for name in self.servers:
            hosts[name] = {
                "runpak_workdir": self.work(name),
                "runpak_command": [os.path.join(HERE, "private-runpak"), self.host_dir(name), self.runpak],
                # The stand-ins' paths go with the command, so that the
                # playbooks also run by hand in the fleet's directory.
                # runpak-activate reads the configuration that waits for a
                # reset from the mstconfig stand-in, as runpak-config does.
                "runpak_activate_command": ["env", "DEVLINK_STANDIN=" + tool("DEVLINK_STANDIN"),
                                            "MSTFWRESET_STANDIN=" + tool("MSTFWRESET_STANDIN"),
                                            "SANDBOX_MSTCONFIG=" + tool("MSTCONFIG_STANDIN"),
                                            os.path.join(HERE, "private-runpak-activate"),
                                            self.host_dir(name), tool("RUNPAK_ACTIVATE")],
                "runpak_config_command": self.config_command(name),
                **host_vars.get(name, {}),
            }
        inventory = {"runpak_servers": {
            "hosts": hosts,
            "vars": {
                "ansible_connection": "local",
                "ansible_python_interpreter": "/usr/bin/python3",
                "runpak_repository": self.repository,
                "runpak_reports_dir": self.reports,
                "runpak_fleet_command": tool("RUNPAK_FLEET"),
                # The stand-in flash tool comes with the repository.
                "runpak_flash_tool": "repository",
            },
        }}
        for group, names in self.groups.items():
            inventory[group] = {"hosts": {name: {} for name in names}}
        self.inventory = os.path.join(self.root, "inventory.json")
        with open(self.inventory, "w") as f:
            json.dump(inventory, f, indent=2)
        # Found by ansible-playbook in the fleet's directory, so that the
        # playbooks can be run there by hand too.
        with open(os.path.join(self.root, "ansible.cfg"), "w") as f:
            f.write("[defaults]\ninventory = %s\ncollections_path = %s\nforks = 6\n"
                    "retry_files_enabled = false\ndisplay_skipped_hosts = false\nlocal_tmp = %s/ansible-tmp\n"
                    % (self.inventory, self.collections, self.root))

    def start(self, playbook, *args, env=None):
        """Starts ansible-playbook ferrowave.runpak.PLAYBOOK on the fleet,
        with env added to its environment."""
        env = dict(os.environ, **(env or {}),
                   ANSIBLE_CONFIG=os.path.join(self.root, "ansible.cfg"),
                   ANSIBLE_HOME=os.path.join(self.root, "ansible-home"),
                   ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", LC_ALL="C.UTF-8")
        return subprocess.Popen(["ansible-playbook", "ferrowave.runpak." + playbook, *args],
                                cwd=self.root, env=env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def play(self, playbook, *args, env=None, timeout=600):
        """Runs ansible-playbook ferrowave.runpak.PLAYBOOK on the fleet."""
        return self.finish(self.start(playbook, *args, env=env), timeout)

    @staticmethod
    def finish(proc, timeout=600):
        out, _ = proc.communicate(timeout=timeout)
        return Result(proc.returncode, out)

    # What happened on a server.
    def calls(self, name):
        return read(self.work(name, "nic_fw", "mstflint.calls")).splitlines()

    def burns(self, name):
        """(address, image) of each burn the stand-in flash tool was asked for."""
        burns = []
        for line in self.calls(name):
            args = line.split()
            if args and args[-1] == "b":
                burns.append((args[args.index("-d") + 1], os.path.basename(args[args.index("-i") + 1])))
        return burns

    def images(self, name):
        """The firmware images in the server's nic_fw/, sorted."""
        return sorted(f for f in os.listdir(self.work(name, "nic_fw")) if f.endswith(".bin"))

    def devlink_calls(self, name):
        """The argument lists the stand-in devlink got, as text lines."""
        return read(self.work(name, "nic_fw", "devlink.calls")).splitlines()

    def activation(self, name):
        """The controller's activation/NAME.json, parsed; None when missing."""
        path = self.report_path("activation", name + ".json")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return json.load(f)

    def log(self, name):
        return read(self.work(name, "mstflint.log"))

    def installed(self, name, address):
        for line in read(self.work(name, "nic_fw", "server.conf")).splitlines():
            if line.startswith(address + " "):
                return re.search(r"\bfw=(\S+)", line).group(1)
        return None

    # What the controller holds.
    def report_path(self, *parts):
        return os.path.join(self.reports, *parts)

    def summary_rows(self):
        with open(self.report_path("summary.csv"), newline="") as f:
            return list(csv.DictReader(f))

    def outcomes(self):
        """Server -> outcome from the outcome/HOST.json files."""
        result = {}
        folder = self.report_path("outcome")
        for f in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
            if not f.endswith(".json"):
                continue
            with open(os.path.join(folder, f)) as fh:
                data = json.load(fh)
            result[data["host"]] = data
        return result


def new_root():
    """A scratch directory for a fleet."""
    base = os.path.realpath(os.environ.get("RUNPAK_FLEET_SCRATCH", tempfile.gettempdir()))
    os.makedirs(base, exist_ok=True)
    return tempfile.mkdtemp(prefix="fleet-", dir=base)


if __name__ == "__main__":
    # fleet.py DIR: the six servers above in DIR, with the collection installed
    # there (for scripts/fleet-demo.sh).
    import sys
    root = os.path.abspath(sys.argv[1])
    os.makedirs(root)
    Fleet(root, install_collection(root), SIX)

"""The bed as a whole: its folder, what it started, and the stop of all of
it at the end."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from .lab_checker import Checker
from .lab_databases import Databases
from .lab_desks import Desks
from .lab_layout import DATABASES, FIRST_ADDED, PG_PORT, address, log, run
from .lab_nemesis import Nemesis
from .lab_network import Network
from .processes import as_server, postgres_bin, signal_group


class Lab(Network, Databases, Desks, Nemesis, Checker):
    def __init__(self, args):
        self.args = args
        self.tag = "nl%d" % (os.getpid() % 100000)
        if args.mode == "check":
            self.folder = os.path.abspath(args.folder)
        else:
            self.folder = tempfile.mkdtemp(prefix="orvellan-netlab-")
            os.chmod(self.folder, 0o755)
        self.processes = {}  # name -> Popen, each in a session of its own
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.desks = {}  # slot -> Popen of its desk now
        self.desk_threads = []
        self.next_added = FIRST_ADDED
        self.desk_count = 0
        self.desk_starts = 0
        self.desk_broken = []  # desks that ended for a reason of the bed's own
        self.probes = []  # (host, number, sent, returned, accepted, timeline)
        self.probe_number = 0
        self.monitor_threads = []
        self.probe_processes = set()
        self.namespaces = []
        self.started = []  # data folders the check mode started a server on
        self.behind_rounds = 0  # rounds after which a replica did not stream again
        self.lost_at = []  # when each operation told done and lost began, wall-clock ms
        self.bin = postgres_bin()
        self.uri = ("postgresql://" + ",".join("%s:%d" % (address(h), PG_PORT) for h in DATABASES) +
                    # As the README tells real sites to; keepalives are the desk's own.
                    "/orvellan?user=orvellan&target_session_attrs=read-write&connect_timeout=2")

    def cleanup(self):
        self.stopping.set()
        with self.lock:
            everything = (list(self.desks.values()) + list(self.processes.values())
                          + list(self.probe_processes))
        for process in everything:
            signal_group(process, signal.SIGKILL)
            process.wait()
        for data in self.started:
            subprocess.run(self.in_ns("check", *as_server([os.path.join(self.bin, "pg_ctl"), "-D", data,
                                                           "-m", "fast", "-w", "stop"])),
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.started = []
        # Whatever still runs in the hosts (PostgreSQL, vde_switch,
        # wirefilter), by its id; then the hosts themselves.
        for name in reversed(self.namespaces):
            for _ in range(50):
                pids = run(["ip", "netns", "pids", name], check=False).stdout.split()
                if not pids:
                    break
                for pid in pids:
                    try:
                        os.kill(int(pid), signal.SIGCONT)
                        os.kill(int(pid), signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                time.sleep(0.1)
            run(["ip", "netns", "del", name], check=False)
        # Nothing of the bed may outlive it: its namespaces (their bridges,
        # taps and nft tables with them) and its processes.
        left = [n for n in run(["ip", "netns", "list"], check=False).stdout.split() if n in self.namespaces]
        left += ["process %d" % p.pid for p in everything if p.poll() is None]
        self.namespaces = []
        if self.args.keep:
            log("kept " + self.folder)
        else:
            shutil.rmtree(self.folder, ignore_errors=True)
        return left

    def tails(self):
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".log"):
                with open(os.path.join(self.folder, name), errors="replace") as text:
                    lines = text.readlines()[-12:]
                print("== %s\n%s" % (name, "".join(lines)), file=sys.stderr)

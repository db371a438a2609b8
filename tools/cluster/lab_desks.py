"""The bed's desks, each started again when it stops and each writing down
what it was told, and the monitor that writes on every host to see who
accepts writes."""
import os
import random
import signal
import subprocess
import threading
import time

from .lab_layout import (ADDS_PER_DESK, DESK_LIFE, FIRST_ADDED, LOADED_PLANES, PG_PORT, PROBE_EVERY,
                         PROBE_LIMIT, SITES)
from .processes import signal_group


class Desks:
    def monitor(self, host):
        # A write on the host, one at a time: accepted when its commit
        # returned (a synchronous standby has it). Each carries its number
        # and the timeline it was written on.
        while not self.stopping.is_set():
            with self.lock:
                self.probe_number += 1
                number = self.probe_number
            sql = ("INSERT INTO netlab_probe SELECT %d, '%s', ('x' || substr(pg_walfile_name("
                   "pg_current_wal_insert_lsn()), 1, 8))::bit(32)::integer, clock_timestamp()"
                   " RETURNING timeline" % (number, host))
            sent = time.monotonic()
            command = [os.path.join(self.bin, "psql"), "-XAtq", "-v", "ON_ERROR_STOP=1",
                       "-h", os.path.join(self.folder, host), "-p", str(PG_PORT), "-U", "postgres",
                       "-d", "postgres", "-c", sql]
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True, start_new_session=True)
            with self.lock:
                self.probe_processes.add(process)
            try:
                out, err = process.communicate(timeout=PROBE_LIMIT)
            except subprocess.TimeoutExpired:
                process.kill()
                out, err = process.communicate()
            with self.lock:
                self.probe_processes.discard(process)
            returned = time.monotonic()
            # A warning means the commit was not confirmed by a standby.
            accepted = process.returncode == 0 and "WARNING" not in err and out.strip().isdigit()
            timeline = int(out.strip()) if accepted else 0
            with self.lock:
                self.probes.append((host, number, sent, returned, accepted, timeline))
            self.stopping.wait(PROBE_EVERY)

    # --- the desks ---------------------------------------------------------------

    def desk_slot(self, site, slot):
        record = os.path.join(self.folder, "records", "%s%d.txt" % (site, slot))
        life = 0
        while not self.stopping.is_set():
            life += 1
            with self.lock:
                first = self.next_added
                self.next_added += ADDS_PER_DESK
                self.desk_starts += 1
                # The planes the desks running now add, this one's among them.
                vied = "%d-%d" % (max(FIRST_ADDED, first - 2 * self.desk_count * ADDS_PER_DESK),
                                  first + ADDS_PER_DESK - 1)
            logfile = open(os.path.join(self.folder, "records", "%s%d.log" % (site, slot)), "ab")
            process = subprocess.Popen(
                self.in_ns(site, self.args.desk, "run", self.uri, record, "%s%dl%d" % (site, slot, life),
                           "1-%d" % LOADED_PLANES, "%.0f" % random.uniform(*DESK_LIFE), str(first),
                           str(ADDS_PER_DESK), vied),
                stdin=subprocess.DEVNULL, stdout=logfile, stderr=logfile, start_new_session=True)
            logfile.close()
            with self.lock:
                self.desks[(site, slot)] = process
            status = process.wait()
            if status not in (0, 3, -signal.SIGKILL, -signal.SIGTERM):
                with self.lock:
                    self.desk_broken.append("%s%d ended with %d" % (site, slot, status))
            # A clerk whose desk stopped starts it again.
            self.stopping.wait(1)

    def start_desks(self, count):
        self.desk_count = 2 * count
        os.makedirs(os.path.join(self.folder, "records"), exist_ok=True)
        for site in SITES:
            for slot in range(count):
                thread = threading.Thread(target=self.desk_slot, args=(site, slot), daemon=True)
                thread.start()
                self.desk_threads.append(thread)

    def stop_desks(self):
        self.stopping.set()
        with self.lock:
            desks = list(self.desks.values())
        for process in desks:
            signal_group(process, signal.SIGTERM)
        deadline = time.time() + 30
        for thread in self.desk_threads + self.monitor_threads:
            thread.join(max(0.1, deadline - time.time()))
        for process in desks:
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()

    def read_records(self):
        told = []
        folder = os.path.join(self.folder, "records")
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".txt"):
                continue
            with open(os.path.join(folder, name)) as records:
                for line in records:
                    parts = line.split(" ", 6)
                    if len(parts) >= 5 and parts[0] in "BSFPXN" and line.endswith("\n"):
                        told.append((parts[0], parts[1], int(parts[2]), int(parts[3]), int(parts[4]),
                                     " ".join(parts[5:]).strip()))
        return told

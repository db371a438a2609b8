"""The nemesis: faults applied to the bed one round at a time, held, healed,
and the cluster let come back whole before the next."""
import random
import signal
import time

from .lab_layout import (DATABASES, DELAYED_SITE, ETCD_PORT, HEALTHY_WITHIN, PEER_PORT, PG_PORT, SITES,
                         STREAMING_WITHIN, TTL, address, log, run)
from .processes import signal_quietly

FAULTS = {
    # name: (what it does, its category: two faults of one category are not applied together)
    "cut-standbys": ("the leader's PostgreSQL cut from its standbys", "partition"),
    "cut-etcd": ("the leader cut from the etcd majority", "partition"),
    "cut-site": ("a desk site cut from the leader", "partition"),
    "split": ("the leader and a site split from the majority", "partition"),
    "kill-postgres": ("the leader's postmaster killed", "kill"),
    "kill-patroni": ("the leader's Patroni killed", "kill"),
    "kill-etcd": ("an etcd member killed", "kill"),
    "kill-desk": ("a desk process killed", "desk"),
    "end-sessions": ("the desks' sessions on the leader ended", "kill"),
    "lost-leader": ("the leader cut from its standbys, the desks' sessions on it ended, then it was killed",
                    "partition"),
    "pause-postgres": ("the leader's PostgreSQL processes stopped", "pause"),
    "pause-patroni": ("the leader's Patroni stopped", "pause"),
    "pause-etcd": ("an etcd member stopped", "pause"),
    "pause-host": ("the leader's whole host stopped", "pause"),
    "pause-desk": ("a desk process stopped", "desk"),
    "delay": ("40 ms each way on site b's link", "delay"),
}
# The short run: each fault once, some together, each held for so many
# seconds (the whole host stopped for longer than the leader key lives).
SHORT_ROUNDS = [
    (["cut-standbys"], 5), (["cut-etcd"], 6), (["cut-site", "delay"], 5), (["split"], 6),
    (["kill-postgres", "kill-desk"], 4), (["pause-host"], TTL + 4), (["kill-etcd", "pause-patroni"], 5),
    (["pause-postgres", "pause-desk"], 5), (["end-sessions", "kill-patroni"], 4), (["pause-etcd"], 5),
    (["lost-leader"], 5),
]


class Nemesis:
    def pids_of(self, host, names):
        result = run(["ip", "netns", "pids", self.ns(host)], check=False)
        found = []
        for pid in result.stdout.split():
            try:
                with open("/proc/%s/comm" % pid) as comm:
                    if any(comm.read().strip().startswith(n) for n in names):
                        found.append(int(pid))
            except OSError:
                pass
        return found

    def signal_pids(self, pids, number):
        for pid in pids:
            signal_quietly(pid, number)

    def desk_sessions(self, host):
        sessions = []
        for pid in self.pids_of(host, ["postgres"]):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                    # "postgres: CLUSTER: USER DATABASE HOST(PORT) ..."
                    if b" orvellan orvellan " in cmdline.read():
                        sessions.append(pid)
            except OSError:
                pass
        return sessions

    def random_desk(self):
        with self.lock:
            running = [p for p in self.desks.values() if p.poll() is None]
        return random.choice(running) if running else None

    def apply(self, fault, leader):
        """Applies the fault; returns what heals it and a word on its target."""
        if fault in ("cut-standbys", "cut-etcd", "cut-site", "split"):
            return self.cut(fault, leader)
        if fault == "end-sessions":
            # As pg_terminate_backend does, or a backend's failure.
            self.signal_pids(self.desk_sessions(leader), signal.SIGTERM)
            return (lambda: None), leader
        if fault == "lost-leader":
            # A booking whose commit waits for a standby that cannot be
            # reached, its session ended, the desk back on the same leader,
            # then the leader lost.
            heal, _ = self.apply("cut-standbys", leader)
            self.stopping.wait(2)
            self.signal_pids(self.desk_sessions(leader), signal.SIGTERM)
            self.stopping.wait(3)
            self.signal_pids(self.pids_of(leader, ["postgres", "postmaster"]), signal.SIGKILL)
            return heal, leader
        if fault == "delay":
            self.set_delay(DELAYED_SITE, True)
            return (lambda: self.set_delay(DELAYED_SITE, False)), DELAYED_SITE
        if fault in ("kill-desk", "pause-desk"):
            desk = self.random_desk()
            if desk is None:
                return (lambda: None), "none"
            if fault == "kill-desk":
                self.signal_pids([desk.pid], signal.SIGKILL)
                return (lambda: None), str(desk.pid)
            self.signal_pids([desk.pid], signal.SIGSTOP)
            return (lambda: self.signal_pids([desk.pid], signal.SIGCONT)), str(desk.pid)
        kind = fault.split("-", 1)[1]
        host = random.choice(DATABASES) if kind == "etcd" else leader
        names = {"postgres": ["postgres", "postmaster"], "patroni": ["patroni", "python3"],
                 "etcd": ["etcd"], "host": [""]}[kind]
        pids = self.pids_of(host, names)
        if fault.startswith("kill"):
            self.signal_pids(pids, signal.SIGKILL)
            restart = {"patroni": self.start_patroni, "etcd": self.start_etcd}.get(kind)
            # Patroni starts a killed PostgreSQL itself; etcd and Patroni
            # come back as an operator's supervisor would bring them.
            return ((lambda: restart(host)) if restart else (lambda: None)), host
        self.signal_pids(pids, signal.SIGSTOP)
        return (lambda: self.signal_pids(pids, signal.SIGCONT)), host

    def cut(self, fault, leader):
        """A partition: nftables tables in the hosts cut off; what heals it
        and the hosts cut."""
        others = [h for h in DATABASES if h != leader]
        table = "netlab_" + fault.replace("-", "_")
        if fault == "cut-standbys":
            peers = "{ %s }" % ", ".join(address(h) for h in others)
            self.nft(leader, table, [("ip saddr %s tcp sport %d" % (peers, PG_PORT),
                                      "ip daddr %s tcp dport %d" % (peers, PG_PORT)),
                                     ("ip saddr %s tcp dport %d" % (peers, PG_PORT),
                                      "ip daddr %s tcp sport %d" % (peers, PG_PORT))])
            return (lambda: self.unnft(leader, table)), leader
        if fault == "cut-etcd":
            peers = "{ %s }" % ", ".join(address(h) for h in others)
            ports = "{ %d, %d }" % (ETCD_PORT, PEER_PORT)
            self.nft(leader, table, [("ip saddr %s tcp sport %s" % (peers, ports),
                                      "ip daddr %s tcp dport %s" % (peers, ports)),
                                     ("ip saddr %s tcp dport %s" % (peers, ports),
                                      "ip daddr %s tcp sport %s" % (peers, ports))])
            return (lambda: self.unnft(leader, table)), leader
        if fault == "cut-site":
            site = random.choice(SITES)
            self.nft(site, table, [("ip saddr %s" % address(leader), "ip daddr %s" % address(leader))])
            return (lambda: self.unnft(site, table)), site
        # split: the leader and a site cut from the majority.
        site = random.choice(SITES)
        minority = [leader, site]
        majority = [h for h in DATABASES + SITES if h not in minority]
        peers = "{ %s }" % ", ".join(address(h) for h in majority)
        for host in minority:
            self.nft(host, table, [("ip saddr %s" % peers, "ip daddr %s" % peers)])
        return (lambda: [self.unnft(h, table) for h in minority]), "+".join(minority)

    def pick_round(self, number):
        # The faults of the round and how long they are held.
        if self.args.short:
            return self.args.short[number]
        chosen = [f for f in FAULTS if f not in self.args.without]
        first = random.choice(chosen)
        hold = random.uniform(8, 30)
        if random.random() < 0.5:
            return [first], hold
        second = random.choice([f for f in chosen if FAULTS[f][1] != FAULTS[first][1]])
        return [first, second], hold

    def nemesis(self, seconds):
        # Each round: faults applied, held, healed; then the cluster is let
        # come back whole before the next.
        windows = []  # (kinds, start, end) in wall-clock ms, the end when healthy again
        applied = {}
        unrecovered = 0
        end = time.time() + seconds
        number = 0
        while (number < len(self.args.short)) if self.args.short else (time.time() < end):
            leader = self.leader() or random.choice(DATABASES)
            faults, hold = self.pick_round(number)
            number += 1
            start = time.time()
            heals = []
            for fault in faults:
                heal, target = self.apply(fault, leader)
                heals.append(heal)
                applied[fault] = applied.get(fault, 0) + 1
                log("round %d: %s (%s)" % (number, FAULTS[fault][0], target))
            self.stopping.wait(hold)
            for heal in reversed(heals):
                heal()
            if not self.wait_healthy(HEALTHY_WITHIN):
                unrecovered += 1
                log("round %d: the cluster was not whole again within %d s" % (number, HEALTHY_WITHIN))
            else:
                log("round %d: healed, whole again after %.1f s" % (number, time.time() - start - hold))
            behind = self.not_streaming(STREAMING_WITHIN)
            if behind:
                self.behind_rounds += 1
                log("round %d: not streaming from the leader %d s later: %s" % (
                    number, STREAMING_WITHIN, " ".join(behind)))
            windows.append((faults, int(start * 1000), int(time.time() * 1000)))
            self.stopping.wait(2)
        return number, applied, windows, unrecovered

"""The checker: the surviving base held against every desk's record, and
the monitor's writes against each other; and faults planted to see that it
counts each."""
import time

from .lab_layout import CHECK_LIMIT, DATABASES, LOADED_PLANES, LOADED_SEATS


class Findings:
    """The faults found: a count of each kind, and the first 30 lines that
    tell them."""

    def __init__(self):
        self.faults = []
        self.counts = {"lost": 0, "doubled": 0, "wrong": 0}

    def add(self, kind, text):
        self.counts[kind] += 1
        if len(self.faults) < 30:
            self.faults.append(text)


class Checker:
    def check(self, told):
        leader = self.leader()
        if leader is None:
            return ["no leader to read the base from"], {}
        stored = self.stored_names(leader)
        found = Findings()
        self.check_told(told, stored, found)
        self.check_planes(told, self.stored_planes(leader), found)
        found.counts.update(self.check_monitor(leader, found))
        found.counts["bookings stored"] = sum(stored.values())
        found.counts["booked"] = sum(1 for t in told if t[0] == "B")
        return found.faults, found.counts

    def stored_names(self, leader):
        """How many times each passenger's name is stored."""
        bookings = self.psql(leader, "SELECT encode(entry, 'hex'), plane_number FROM orvellan_booking",
                             database="orvellan", timeout=CHECK_LIMIT).stdout.split()
        stored = {}
        for row in bookings:
            entry = bytes.fromhex(row.split("|")[0]).decode("latin-1")
            name = entry.split("\r\n", 1)[0][len("Name: "):]
            stored[name] = stored.get(name, 0) + 1
        return stored

    def stored_planes(self, leader):
        """Each plane number's rows: (seats left, entries stored)."""
        # Entries counted once for all planes: an hour's run stores millions.
        planes = self.psql(leader, "SELECT p.number, get_byte(p.record, 33) + 256 * get_byte(p.record, 34),"
                           " coalesce(b.entries, 0) FROM orvellan_plane p LEFT JOIN (SELECT plane_number,"
                           " count(*) AS entries FROM orvellan_booking GROUP BY plane_number) b"
                           " ON b.plane_number = p.number",
                           database="orvellan", timeout=CHECK_LIMIT).stdout.split()
        plane_rows = {}
        for row in planes:
            number, left, entries = (int(x) for x in row.split("|"))
            plane_rows.setdefault(number, []).append((left, entries))
        return plane_rows

    def check_told(self, told, stored, found):
        """Each passenger told booked stored once, told sold out not at all;
        nobody stored twice."""
        for kind, name, plane, *_ in told:
            if kind == "B" and stored.get(name, 0) != 1:
                found.add("lost" if stored.get(name, 0) == 0 else "doubled",
                          "%s told booked on %d at %s is stored %d times" % (
                              name, plane, time.strftime("%H:%M:%S", time.localtime(_[0] / 1000)),
                              stored.get(name, 0)))
                if stored.get(name, 0) == 0:
                    self.lost_at.append(_[0])
            if kind == "S" and stored.get(name, 0) != 0:
                found.add("wrong", "%s told sold out is stored %d times" % (name, stored[name]))
            if kind == "X" and name != "-" and stored.get(name, 0) > 1:
                found.add("doubled",
                          "%s, in flight when its desk stopped, is stored %d times" % (name, stored[name]))
            if kind == "X" and _[-1] == "0 plane not found":
                found.add("lost", "plane %d, loaded, was not found" % plane)
        told_names = {t[1] for t in told}
        for name, times in stored.items():
            if name not in told_names and times > 1:
                found.add("doubled", "%s, never told done, is stored %d times" % (name, times))

    def check_planes(self, told, plane_rows, found):
        """Every plane loaded or told added stored once, its seats sold
        matching its entries."""
        added = {}
        for kind, _, plane, *_ in told:
            if kind == "P":
                added[plane] = added.get(plane, 0) + 1
        for number in list(range(1, LOADED_PLANES + 1)) + sorted(added):
            if number not in plane_rows:
                found.add("lost", "plane %d told %s is not stored" % (
                    number, "loaded" if number <= LOADED_PLANES else "added"))
        for number, rows in plane_rows.items():
            if len(rows) > 1 or added.get(number, 0) > 1:
                found.add("doubled", "plane %d is stored %d times, told added %d times" % (
                    number, len(rows), added.get(number, 0)))
            seats = LOADED_SEATS if number <= LOADED_PLANES else 3
            for left, entries in rows:
                if seats - left != entries:
                    found.add("wrong", "plane %d: %d seats sold, %d entries"
                              % (number, seats - left, entries))

    def check_monitor(self, leader, found):
        """The monitor's writes: every accepted one is in the surviving base,
        and no write was accepted on an older timeline, or by another host
        on the same one, after a write was accepted on a newer. Their
        counts."""
        kept = {}
        for row in self.psql(leader, "SELECT number, host, timeline FROM netlab_probe",
                             timeout=CHECK_LIMIT).stdout.split():
            number, host, timeline = row.split("|")
            kept[int(number)] = (host, int(timeline))
        accepted = sorted((p for p in self.probes if p[4]), key=lambda p: p[3])
        two_writers = 0
        for probe in accepted:
            if probe[1] not in kept:
                found.add("lost", "the monitor's write %d on %s, accepted, is not stored"
                          % (probe[1], probe[0]))
        hosts_of = {}
        for probe in accepted:
            hosts_of.setdefault(probe[5], set()).add(probe[0])
        for timeline, hosts in hosts_of.items():
            if len(hosts) > 1:
                two_writers += 1
                found.faults.append("timeline %d took writes on %s" % (timeline, ", ".join(sorted(hosts))))
        # Sent after a write on a newer timeline had returned: two writers.
        by_return = sorted(accepted, key=lambda p: p[3])
        newest, at = None, 0
        for probe in sorted(accepted, key=lambda p: p[2]):
            while at < len(by_return) and by_return[at][3] < probe[2]:
                if newest is None or by_return[at][5] > newest[5]:
                    newest = by_return[at]
                at += 1
            if newest is not None and newest[5] > probe[5]:
                two_writers += 1
                if len(found.faults) < 30:
                    found.faults.append("%s accepted a write on timeline %d after %s had on timeline %d"
                                        % (probe[0], probe[5], newest[0], newest[5]))
        return {"two writers": two_writers, "monitor writes accepted": len(accepted),
                "timelines": len(hosts_of)}


def longest_waits(told, windows):
    # The clerk's longest wait per fault kind: each operation laid beside
    # the rounds it overlapped; those in no round are "none".
    longest = {}
    for kind, _, _, start, took, _ in told:
        if kind not in "BSFPXN":
            continue
        kinds = ["none"]
        for faults, begin, end in windows:
            if start <= end and start + took >= begin:
                kinds = faults
        for fault in kinds:
            longest[fault] = max(longest.get(fault, 0), took)
    return longest


def self_check(lab, told, clean):
    """Plants one fault of each kind after a clean check, and sees the
    checker count each: a checker that passes everything fails here."""
    booked = [t for t in told if t[0] == "B"]
    if len(booked) < 3:
        print("FAULT: too few bookings to plant faults in")
        return 1
    planted = list(told)
    # A passenger told booked and never stored; one told sold out who is.
    planted.append(("B", "plantedlost", booked[0][2], booked[0][3], 1, ""))
    planted[planted.index(booked[1])] = ("S",) + booked[1][1:]
    # A booking stored twice (its plane's entries then exceed its seats sold).
    lab.psql(lab.leader(), "INSERT INTO orvellan_booking (plane_number, booked_at, entry)"
             " SELECT plane_number, booked_at, entry FROM orvellan_booking"
             " WHERE convert_from(entry, 'LATIN1') LIKE 'Name: %s' || chr(13) || '%%' LIMIT 1"
             % booked[2][1], database="orvellan")
    # A write accepted after every other on the oldest timeline (by its own
    # host, when there is a newer timeline; else by another host): two
    # writers, and a write accepted that the base does not hold.
    accepted = [p for p in lab.probes if p[4]]
    last = max(p[3] for p in accepted)
    oldest = min(accepted, key=lambda p: p[5])
    host = oldest[0]
    if all(p[5] == oldest[5] for p in accepted):
        host = [h for h in DATABASES if h != host][0]
    lab.probes.append((host, -1, last + 1, last + 2, True, oldest[5]))
    _, counts = lab.check(planted)
    expected = {"lost": clean["lost"] + 2, "doubled": clean["doubled"] + 1,
                "wrong": clean["wrong"] + 2, "two writers": clean["two writers"] + 1}
    missed = [k for k in expected if counts.get(k) != expected[k]]
    for kind in missed:
        print("FAULT: the checker counted %s %d of planted faults, not %d" % (
            kind, counts.get(kind, 0), expected[kind]))
    if not missed:
        print("the checker found each planted fault: a loss, a doubling, a wrong answer, two writers")
    return len(missed)

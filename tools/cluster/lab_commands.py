"""netlab's three commands: run (faults, then the check), distance (a site
far from the database hosts), and check (a kept run read again)."""
import os
import subprocess
import threading
import time

from .lab_checker import longest_waits, self_check
from .lab_layout import (DATABASES, DELAYED_SITE, HEALTHY_WITHIN, LOADED_PLANES, PG_PORT, SITES,
                         STREAMING_WITHIN, CHECK_LIMIT, address, log, run)
from .processes import as_server


def command_run(lab, args):
    lab.make_network()
    lab.start_cluster()
    for host in DATABASES:
        thread = threading.Thread(target=lab.monitor, args=(host,), daemon=True)
        thread.start()
        lab.monitor_threads.append(thread)
    lab.start_desks(args.desks)
    time.sleep(3)
    nemesis = lab.nemesis(args.seconds)  # rounds, faults applied, their windows, unrecovered
    # Faults healed and the cluster whole: the desks finish what they were
    # doing on the new leader, then stop.
    time.sleep(3)
    lab.stop_desks()
    if not lab.wait_healthy(HEALTHY_WITHIN):
        log("the cluster was not whole again at the end; checking what is there")
    told = lab.read_records()
    faults, counts = lab.check(told)
    done = sum(1 for t in told if t[0] in "BSP")
    print_figures(lab, told, counts, nemesis)
    for text in faults + lab.desk_broken:
        print("FAULT: " + text)
    bad = counts.get("lost", 0) + counts.get("doubled", 0) + counts.get("wrong", 0) + \
        counts.get("two writers", 0) + len(lab.desk_broken)
    if done == 0:
        print("FAULT: no desk was told anything done")
        bad += 1
    if args.short and not bad and counts:
        bad += self_check(lab, told, counts)
    print("netlab: %s" % ("failed" if bad or "no leader" in " ".join(faults) else "passed"))
    return 1 if bad or not counts else 0


def print_figures(lab, told, counts, nemesis):
    """The run's figures: what was applied, what the desks were told, what
    the checker counted, and the longest waits, the losses and the stops by
    fault kind."""
    rounds, applied, windows, unrecovered = nemesis
    done = sum(1 for t in told if t[0] in "BSP")
    print("rounds: %d" % rounds)
    print("faults applied: %s" % ", ".join("%s %d" % (f, n) for f, n in sorted(applied.items())))
    print("operations told done: %d (booked %d, sold out %d, added %d); desks stopped %d, desks started %d"
          % (done, counts.get("booked", 0), sum(1 for t in told if t[0] == "S"),
             sum(1 for t in told if t[0] == "P"), sum(1 for t in told if t[0] == "X"), lab.desk_starts))
    print("lost: %d" % counts.get("lost", 0))
    print("doubled: %d" % counts.get("doubled", 0))
    print("wrong answers: %d" % counts.get("wrong", 0))
    print("two writers: %d (monitor writes accepted %d, on %d timelines)" % (
        counts.get("two writers", 0), counts.get("monitor writes accepted", 0), counts.get("timelines", 0)))
    print("rounds the cluster did not come back from within %d s: %d" % (HEALTHY_WITHIN, unrecovered))
    print("rounds after which a replica did not stream again within %d s more: %d" % (
        STREAMING_WITHIN, lab.behind_rounds))
    print("longest wait of a desk per fault kind:")
    for fault, took in sorted(longest_waits(told, windows).items()):
        print("  %-15s %8.1f s" % (fault, took / 1000))
    lost_in = {}
    for start in lab.lost_at:
        kinds = ["none"]
        for faults_of_round, begin, end in windows:
            if begin <= start <= end:
                kinds = faults_of_round
        for fault in kinds:
            lost_in[fault] = lost_in.get(fault, 0) + 1
    if lost_in:
        print("lost per fault kind: %s" % ", ".join("%s %d" % k for k in sorted(lost_in.items())))
    stops = {}
    for t in told:
        if t[0] == "X":
            # The code, and the end of the detail (the server's own words).
            why = t[5].split(" ", 1)[0] + " ..." + t[5][-80:]
            stops[why] = stops.get(why, 0) + 1
    for why, times in sorted(stops.items(), key=lambda s: -s[1])[:8]:
        print("desk stopped %d times: %s" % (times, why))


def connect_round_trip(lab, site, target, count):
    # A TCP connection's handshake is one round trip.
    code = ("import socket, statistics, time\n"
            "took = []\n"
            "for _ in range(%d):\n"
            "    start = time.monotonic()\n"
            "    s = socket.create_connection(('%s', %d), timeout=5)\n"
            "    took.append((time.monotonic() - start) * 1000)\n"
            "    s.close()\n"
            "    time.sleep(0.05)\n"
            "print(statistics.median(took))\n" % (count, address(target), PG_PORT))
    return float(run(lab.in_ns(site, "/usr/bin/python3", "-c", code), timeout=120).stdout)


def command_distance(lab, args):
    lab.make_network()
    lab.start_cluster()
    leader = lab.leader()
    lab.set_delay(DELAYED_SITE, True)
    near, far = [s for s in SITES if s != DELAYED_SITE][0], DELAYED_SITE
    rtt_idle = connect_round_trip(lab, far, leader, 20)
    steps = {}
    for site in (near, far):
        out = run(lab.in_ns(site, args.desk, "steps", lab.uri, str(args.count)), timeout=600).stdout
        steps[site] = {line.split()[0]: float(line.split()[1]) for line in out.splitlines()}
    # 16 desks at the far site, then at the near one, for the same time.
    rates, rtt_load = {}, 0.0
    for site in (far, near):
        records = os.path.join(lab.folder, "rate-" + site)
        os.makedirs(records)
        desks = []
        logfile = open(os.path.join(records, "desks.log"), "ab")
        for n in range(16):
            desks.append(subprocess.Popen(
                lab.in_ns(site, args.desk, "run", lab.uri, os.path.join(records, "%d.txt" % n),
                          "%sr%d" % (site, n), "1-%d" % LOADED_PLANES, str(args.rate_seconds), "0", "0",
                          "1-%d" % LOADED_PLANES),
                stdin=subprocess.DEVNULL, stdout=logfile, stderr=logfile, start_new_session=True))
            lab.processes["rate-%s-%d" % (site, n)] = desks[-1]
        if site == far:
            time.sleep(2)
            rtt_load = connect_round_trip(lab, far, leader, 20)
        logfile.close()
        for desk in desks:
            if desk.wait(timeout=args.rate_seconds + 120) != 0:
                raise RuntimeError("a desk booking at site %s failed: see %s" % (site, logfile.name))
        booked = 0
        for n in range(16):
            with open(os.path.join(records, "%d.txt" % n)) as text:
                booked += sum(1 for line in text if line.startswith("B "))
        rates[site] = booked / args.rate_seconds
    print("round trip from site %s to the leader: %.1f ms idle, %.1f ms with 16 desks booking" % (
        far, rtt_idle, rtt_load))
    print("| step | wait at 0 ms | wait at 40 ms each way | round trips |")
    print("|---|---|---|---|")
    names = {"find": "find a plane", "listing": "a listing page", "add": "adding (count, then the plane)",
             "book": "booking (ready, then book)"}
    for step in ("find", "listing", "add", "book"):
        wait_near, wait_far = steps[near][step], steps[far][step]
        print("| %s | %.1f ms | %.1f ms | %.1f |" % (names[step], wait_near, wait_far,
                                                    (wait_far - wait_near) / rtt_idle))
    print("| bookings/s, 16 desks | %.0f | %.0f | |" % (rates[near], rates[far]))
    return 0


def command_check(lab, args):
    # A kept run checked again: the leader's PostgreSQL (the member that is
    # no standby) started on its data as it was left, in a namespace of its
    # own with only a loopback (so it reaches no address at all), its socket
    # in the host's folder; its base read against the records. The
    # monitor's accepted writes lived in the run's memory: here only their
    # surviving rows are seen, each timeline's from one host.
    lab.folder = os.path.abspath(args.folder)
    run(["ip", "netns", "add", lab.ns("check")])
    lab.namespaces.append(lab.ns("check"))
    run(["ip", "-n", lab.ns("check"), "link", "set", "lo", "up"])
    for host in DATABASES:
        data = os.path.join(lab.folder, host, "data")
        if os.path.exists(os.path.join(data, "standby.signal")):
            continue
        subprocess.run(lab.in_ns("check", *as_server([
                           os.path.join(lab.bin, "pg_ctl"), "-D", data, "-w", "-t", "120", "-l",
                           os.path.join(lab.folder, host, "check.log"), "-o",
                           "-c listen_addresses='' -c unix_socket_directories=%s -c port=%d"
                           " -c synchronous_standby_names='' -c primary_conninfo=''" % (
                               os.path.join(lab.folder, host), PG_PORT), "start"])),
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True, timeout=180)
        lab.started.append(data)
    told = lab.read_records()
    faults, counts = lab.check(told)
    leader = lab.leader()
    hosts = {}
    probes = lab.psql(leader, "SELECT timeline, host FROM netlab_probe", timeout=CHECK_LIMIT)
    for row in probes.stdout.split():
        timeline, host = row.split("|")
        hosts.setdefault(timeline, set()).add(host)
    two = [t for t, h in hosts.items() if len(h) > 1]
    print("read on %s: operations told done %d (booked %d, sold out %d, added %d); desks stopped %d" % (
        leader, sum(1 for t in told if t[0] in "BSP"), counts.get("booked", 0),
        sum(1 for t in told if t[0] == "S"), sum(1 for t in told if t[0] == "P"),
        sum(1 for t in told if t[0] == "X")))
    print("lost: %d" % counts.get("lost", 0))
    print("doubled: %d" % counts.get("doubled", 0))
    print("wrong answers: %d" % counts.get("wrong", 0))
    print("timelines whose surviving monitor writes are from two hosts: %d (of %d)" % (len(two), len(hosts)))
    for text in faults:
        print("FAULT: " + text)
    bad = counts.get("lost", 0) + counts.get("doubled", 0) + counts.get("wrong", 0) + len(two)
    print("netlab: %s" % ("failed" if bad else "passed"))
    return 1 if bad else 0

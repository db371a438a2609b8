"""Free ports on 127.0.0.1 for a new cluster's members."""
import fcntl
import os
import random
import socket
import time

# (the tests start several at once) probe the same range, and a port probed
# free is bound only seconds later, when its process starts. A port handed out
# in the last few minutes is not handed out again.
PORTS_TAKEN = "/tmp/orvellan-hacluster-ports-%d" % os.getuid()
PORTS_KEPT_SECONDS = 300


def free_ports(wanted):
    """Free ports on 127.0.0.1, below the range the system hands out for
    outgoing connections, so that a client's port never takes one of them
    meanwhile, and none that another cluster's start took a moment ago."""
    try:
        with open(PORTS_TAKEN + ".lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            taken = recent_ports()
            found = probe_ports(wanted, taken)
            now = time.time()
            taken.update((port, now) for port in found)
            with open(PORTS_TAKEN + ".new", "w") as f:
                f.writelines("%d %f\n" % item for item in taken.items())
            os.replace(PORTS_TAKEN + ".new", PORTS_TAKEN)
            return found
    except OSError:
        # No record to be had (a /tmp not writable): probing alone, as a
        # single cluster needs.
        return probe_ports(wanted, {})


def recent_ports():
    now, taken = time.time(), {}
    try:
        with open(PORTS_TAKEN) as f:
            for line in f:
                port, at = line.split()
                if now - float(at) < PORTS_KEPT_SECONDS:
                    taken[int(port)] = float(at)
    except (OSError, ValueError):
        return {}
    return taken


def probe_ports(wanted, taken):
    found = []
    tries = 0
    while len(found) < wanted:
        tries += 1
        port = random.randrange(20000, 32000)
        # The record is a hint: past many tries it is passed over.
        if port in found or (port in taken and tries < 20000):
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        found.append(port)
    return found

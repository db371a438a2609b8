"""The network bed's layout (hosts, addresses, ports, Patroni's timing, the
sizes of the load and every time limit), its log line and how it runs a
program."""
import subprocess
import time

NET = "10.77.0"
DATABASES = ["db1", "db2", "db3"]
SITES = ["sa", "sb"]
HOST_BYTE = {"db1": 11, "db2": 12, "db3": 13, "sa": 21, "sb": 22}
PG_PORT, REST_PORT, ETCD_PORT, PEER_PORT = 5432, 8008, 2379, 2380
DELAYED_SITE = "sb"
DELAY = "40+5"  # ms each way, with up to 5 ms of jitter
# Patroni's timing: loop_wait + 2 * retry_timeout stays below ttl, so a
# leader cut off from etcd demotes itself before its key runs out.
TTL, LOOP_WAIT, RETRY_TIMEOUT = 14, 2, 4
LOADED_PLANES = 40
LOADED_SEATS = 60000
ADDS_PER_DESK = 16
DESK_LIFE = (15, 30)  # s a desk books before its clerk starts a new one
FIRST_ADDED = 1000
PROBE_EVERY = 0.5  # s between the monitor's writes on each host
PROBE_LIMIT = 30  # s a monitor's write may take before it is given up
CHOSEN_HOLD = 8  # s each round of --rounds is held
CHECK_LIMIT = 600  # s for each of the checker's reads
HEALTHY_WITHIN = 120  # s for the cluster to come back after a fault is healed
STREAMING_WITHIN = 20  # s more for every replica to stream again


def log(text):
    print(time.strftime("%H:%M:%S ") + text, flush=True)


def run(args, check=True, quiet=True, timeout=60, **kw):
    if "input" not in kw:
        kw["stdin"] = subprocess.DEVNULL
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout, **kw)
    if check and result.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(args), (result.stderr or result.stdout).strip()))
    return result


def address(host):
    return "%s.%d" % (NET, HOST_BYTE[host])


def mac(host):
    return "02:00:0a:4d:00:%02x" % HOST_BYTE[host]

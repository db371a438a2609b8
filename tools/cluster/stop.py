"""Stopping a cluster: the pooler, Patroni and PostgreSQL, then etcd."""
import json
import os
import subprocess
import threading

from .messages import say
from .processes import alive, end_process, pid_in, run, signal_quietly
from .queries import etcdctl


def etcd_stop_order(cluster):
    """The etcd members, the leader first when it can be told."""
    try:
        status = [e["Status"] for e in json.loads(etcdctl(cluster, "endpoint", "status",
                                                          "-w", "json").stdout)]
        first = [i for i, s in enumerate(status) if s["header"]["member_id"] == s["leader"]]
    except (ValueError, KeyError, TypeError):
        first = []
    return [n + 1 for n in first + [i for i in range(3) if i not in first]]


def stop_all(folder, cluster, quiet=False):
    pidfiles = [os.path.join(folder, "pooler", "pgbouncer.pid")]
    for n, member in enumerate(cluster["members"], 1):
        pidfiles += [os.path.join(folder, member["name"], "patroni.pid"),
                     os.path.join(folder, member["name"], "data", "postmaster.pid"),
                     os.path.join(folder, "etcd%d" % n, "etcd.pid")]
    if not any(alive(pid_in(p)) for p in pidfiles):
        if not quiet:
            say("not running in " + folder)
        return
    end_process(os.path.join(folder, "pooler", "pgbouncer.pid"))
    # A stopped postmaster and its children are resumed, so that they can stop.
    for member in cluster["members"]:
        postmaster = pid_in(os.path.join(folder, member["name"], "data", "postmaster.pid"))
        if alive(postmaster):
            signal_quietly(postmaster, 18)
            subprocess.run(["pkill", "-CONT", "-P", str(postmaster)], stderr=subprocess.DEVNULL)
    stoppers = [threading.Thread(target=end_process,
                                 args=(os.path.join(folder, m["name"], "patroni.pid"),))
                for m in cluster["members"]]
    for stopper in stoppers:
        stopper.start()
    for stopper in stoppers:
        stopper.join()
    # A postmaster whose Patroni was killed goes on alone.
    for member in cluster["members"]:
        data = os.path.join(folder, member["name"], "data")
        if alive(pid_in(os.path.join(data, "postmaster.pid"))):
            run([os.path.join(cluster["bin"], "pg_ctl"), "-D", data, "-m", "immediate", "-w", "stop"],
                server=True, check=False, quiet=True)
    # etcd's leader hands its office to a member still there before it ends,
    # so the leader goes first and the members one after another; a member
    # whose peers are stopped waits for them, hence the 5 s (etcd syncs its
    # log before it answers, a kill loses nothing).
    for n in etcd_stop_order(cluster):
        end_process(os.path.join(folder, "etcd%d" % n, "etcd.pid"), 5)
    if not quiet:
        say("stopped " + folder)

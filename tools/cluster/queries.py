"""Asking the running cluster: Patroni's REST API, etcd, and a statement on
a member through its socket."""
import json
import os
import subprocess
import urllib.request

from .processes import run


def rest(port, path):
    """Patroni's answer as JSON, or None when there is none in two seconds."""
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=2) as reply:
            return json.load(reply)
    except Exception:
        return None


def cluster_view(cluster):
    """The members as the first member that answers sees them, or None."""
    for member in cluster["members"]:
        view = rest(member["rest"], "/cluster")
        if view and "members" in view:
            return view["members"]
    return None


def leader_and_sync(cluster):
    """(leader, synchronous standby) once both exist, else None."""
    view = cluster_view(cluster) or []
    leader = [m["name"] for m in view if m.get("role") == "leader" and m.get("state") == "running"]
    sync = [m["name"] for m in view if m.get("role") == "sync_standby"
            and m.get("state") in ("running", "streaming")]
    return (leader[0], sync[0]) if leader and sync else None


def psql(folder, cluster, member, sql, database="postgres", check=True, stdin=None):
    """A statement on a member, through its socket as the superuser; its one
    value, or None when it failed and check is off."""
    argv = [os.path.join(cluster["bin"], "psql"), "-XAtq", "-h", os.path.join(folder, member["name"]),
            "-p", str(member["postgres"]), "-U", "postgres", "-d", database]
    if sql is not None:
        argv += ["-c", sql]
    done = run(argv, stdin=stdin, check=check, quiet=not check)
    return done.stdout.strip() if done.returncode == 0 else None


def etcdctl(cluster, *arguments):
    endpoints = ",".join("127.0.0.1:%d" % m["etcd"] for m in cluster["members"])
    return subprocess.run(["etcdctl", "--endpoints=" + endpoints, "--command-timeout=2s"]
                          + list(arguments), env=dict(os.environ, ETCDCTL_API="3"), text=True,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

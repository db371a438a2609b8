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


def leader_timeline(view):
    """The timeline a view's leader writes on; 0 with no leader."""
    return max((m.get("timeline") or 0 for m in view if m.get("role") == "leader"), default=0)


def cluster_view(cluster):
    """The members as the answering member that knows the latest promotion
    sees them (the first of those), or None. A member whose machine was
    stopped answers at once when it resumes, with the cluster as it was
    before it stopped; a promotion since is on a later timeline."""
    views = []
    for member in cluster["members"]:
        view = rest(member["rest"], "/cluster")
        if view and "members" in view:
            views.append(view["members"])
    if not views:
        return None
    latest = max(leader_timeline(view) for view in views)
    return next(view for view in views if leader_timeline(view) == latest)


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

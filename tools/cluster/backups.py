"""Backups into the cluster's repository, and a new cluster restored from
another's."""
import json
import os
import time

from .backrest_conf import STANZA, pgbackrest
from .members import read_members
from .messages import Failure, say
from .processes import run
from .queries import cluster_view
from .start import start


def backup(folder, cluster, kind):
    """A backup into the repository, taken from a standby when one streams
    (the primary then only marks its start and end)."""
    view = cluster_view(cluster)
    if view is None:
        raise Failure("no member of %s answers: nothing to back up" % folder)
    standby = any(m.get("role") in ("replica", "sync_standby") and m.get("state") in
                  ("running", "streaming") for m in view)
    started = time.monotonic()
    run(pgbackrest(folder, "--type=" + kind, "--backup-standby=" + ("y" if standby else "n"),
                   "backup"), server=True)
    info = json.loads(run(pgbackrest(folder, "--output=json", "info"), server=True).stdout)
    last = info[0]["backup"][-1]
    say("%s backup %s from %s in %.1f s; archived WAL up to %s" % (
        last["type"], last["label"], "a standby" if standby else "the primary",
        time.monotonic() - started, info[0]["archive"][-1]["max"]))


def restore(source, folder, to):
    cluster = read_members(source)
    if cluster is None:
        raise Failure("%s holds no cluster (no members file)" % source, 2)
    if not os.path.isdir(os.path.join(source, "backup", "backup", STANZA)):
        raise Failure("%s holds no backup (bash tools/hacluster backup %s)" % (source, source))
    if read_members(folder) is not None:
        raise Failure("%s holds a cluster already: a restore makes a new one" % folder, 2)
    started = time.monotonic()
    start(folder, bool(cluster["pooler"]), cluster["tls"],
          {"folder": os.path.realpath(source), "to": to})
    say("restored from %s%s in %.1f s" % (source, " to " + to if to else "", time.monotonic() - started))

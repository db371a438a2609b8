"""What the cluster is doing now, as `hacluster status` prints it."""
import os

from .messages import Failure
from .pooler import pooler_target
from .processes import alive, pid_in
from .queries import cluster_view


def status(folder, cluster):
    """Each member's role, state, timeline and lag as Patroni sees them,
    its address and postmaster; the synchronous standby; the pooler's
    target. Status 1 when no member answers."""
    view = cluster_view(cluster)
    if view is None:
        raise Failure("no member of %s answers (bash tools/hacluster %s to start it)"
                      % (folder, folder))
    seen = {m.get("name"): m for m in view}
    rows = [("member", "role", "state", "timeline", "lag", "address", "postmaster")]
    for member in cluster["members"]:
        m = seen.get(member["name"], {})
        postmaster = pid_in(os.path.join(folder, member["name"], "data", "postmaster.pid"))
        lag = m.get("lag", "")
        rows.append((member["name"], m.get("role", "-"), m.get("state", "not answering"),
                     str(m.get("timeline", "-")),
                     "-" if m.get("role") == "leader" or lag == "" else
                     ("%s B" % lag if isinstance(lag, int) else str(lag)),
                     "127.0.0.1:%d" % member["postgres"],
                     str(postmaster) if alive(postmaster) else "-"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    for row in rows:
        print("  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip())
    sync = [m["name"] for m in view if m.get("role") == "sync_standby"]
    print("synchronous standby: " + (", ".join(sync) if sync else "none"))
    if cluster["pooler"]:
        print("pooler: 127.0.0.1:%d forwards to %s" % (cluster["pooler"], pooler_target(folder, cluster)))

"""The members file (FOLDER/members, JSON: each member's name and ports,
the pooler's port or 0, TLS or not, PostgreSQL's programs) and the URIs
made from it."""
import json
import os
import urllib.parse

from .ports import free_ports
from .processes import postgres_bin

NAMES = ("pg1", "pg2", "pg3")
DATABASE = "orvellan"


def read_members(folder):
    """The cluster's description, or None when the folder holds none. A
    folder made by the earlier shell script (one line a member: name and
    the PostgreSQL, REST, etcd, pooler and etcd peer ports) is read too."""
    path = os.path.join(folder, "members")
    try:
        with open(path) as f:
            text = f.read()
    except FileNotFoundError:
        return None
    try:
        return json.loads(text)
    except ValueError:
        pass
    members, pooler = [], 0
    for line in text.splitlines():
        name, pg, rest, etcd, pool, peer = line.split()
        members.append({"name": name, "postgres": int(pg), "rest": int(rest), "etcd": int(etcd),
                        "peer": int(peer)})
        pooler = int(pool)
    return {"members": members, "pooler": pooler, "tls": False, "bin": postgres_bin()}


def new_members(pooler, tls, bin_dir):
    ports = free_ports(13)
    return {
        "members": [{"name": name, "postgres": ports[i], "rest": ports[3 + i], "etcd": ports[6 + i],
                     "peer": ports[9 + i]} for i, name in enumerate(NAMES)],
        "pooler": ports[12] if pooler else 0,
        "tls": tls,
        "bin": bin_dir,
    }


def quote(value):
    return urllib.parse.quote(value, safe="/")


def members_uri(folder, cluster):
    # connect_timeout: a member that hangs (its machine stopped) costs a new
    # connection 2 s before the next host is tried.
    if cluster["tls"]:
        hosts = ",".join("localhost:%d" % m["postgres"] for m in cluster["members"])
        return ("postgresql://orvellan@%s/%s?target_session_attrs=read-write&connect_timeout=2"
                "&sslmode=verify-full&sslrootcert=%s&passfile=%s"
                % (hosts, DATABASE, quote(tls_file(folder, "ca.crt")),
                   quote(tls_file(folder, "passfile"))))
    hosts = ",".join("127.0.0.1:%d" % m["postgres"] for m in cluster["members"])
    return ("postgresql://%s/%s?user=orvellan&target_session_attrs=read-write&connect_timeout=2"
            % (hosts, DATABASE))


def desks_uri(folder, cluster):
    # The pooler always forwards to the primary: the desks name it alone.
    if cluster["pooler"]:
        return "postgresql://127.0.0.1:%d/%s?user=orvellan&connect_timeout=2" % (cluster["pooler"],
                                                                                 DATABASE)
    return members_uri(folder, cluster)


def tls_file(folder, name):
    return os.path.join(folder, "tls", name)


def member_named(cluster, name):
    return next(m for m in cluster["members"] if m["name"] == name)

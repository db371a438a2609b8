"""Starting a cluster: its folder and settings written, then etcd, Patroni
with PostgreSQL, the desks' login, the archive and the pooler, each waited
for."""
import json
import os
import resource
import shutil
import subprocess
import sys

from .backrest_conf import pgbackrest, pgbackrest_conf, restore_conf
from .members import DATABASE, desks_uri, member_named, members_uri, new_members, read_members
from .messages import Failure, say
from .patroni_conf import patroni_conf
from .pooler import follow, pooler_files
from .processes import (PACKAGE, ROOT, alive, give_to_server, launch, pid_in, postgres_bin, run,
                        wait_until, write_file)
from .queries import etcdctl, leader_and_sync, psql
from .stop import stop_all
from .tls import copy_tls, make_tls, read_secret


def patroni_running(folder, cluster):
    return any(alive(pid_in(os.path.join(folder, m["name"], "patroni.pid")))
               for m in cluster["members"])


def show_logs_and_stop(folder, cluster):
    say("the cluster did not come up; the logs' ends:")
    for top, _, files in sorted(os.walk(folder)):
        for name in sorted(files):
            if name.endswith(".log") and "pgbackrest" not in top:
                path = os.path.join(top, name)
                with open(path, errors="replace") as f:
                    tail = f.readlines()[-15:]
                print("== " + path + "\n" + "".join(tail), file=sys.stderr, end="")
    stop_all(folder, cluster, quiet=True)
    raise Failure("the cluster did not come up")


def start(folder, pooler, tls, source=None):
    if tls and pooler:
        raise Failure("--tls and --pooler together are not made by this script", 2)
    bin_dir = installed_bin()
    os.makedirs(folder, exist_ok=True)
    folder = os.path.realpath(folder)
    cluster = read_members(folder)
    if cluster is None:
        cluster = new_members(pooler, tls, bin_dir)
    for option, chosen in (("--pooler", pooler), ("--tls", tls)):
        if chosen and not cluster[option[2:]]:
            raise Failure("%s was made without %s; stop it and start it in a new folder"
                          % (folder, option), 2)
    # Written each time, so that a folder of the earlier script's gets the
    # JSON that the callbacks read.
    write_file(os.path.join(folder, "members"), json.dumps(cluster, indent=2) + "\n")
    uri = desks_uri(folder, cluster)
    if patroni_running(folder, cluster):
        say("already running in " + folder)
        print(uri)
        return
    secret = write_settings(folder, cluster, source)
    # PgBouncer needs a descriptor for each client and each server connection.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = 4096 if hard == resource.RLIM_INFINITY else min(4096, hard)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))
    start_etcd(folder, cluster)
    for member in cluster["members"]:
        where = os.path.join(folder, member["name"])
        launch(os.path.join(where, "patroni.pid"), os.path.join(where, "patroni.log"),
               ["/usr/bin/python3", "/usr/bin/patroni", os.path.join(where, "patroni.yml")], folder)
    # A restore replays the archive first: give it longer. Patroni ends
    # when the cluster cannot be made (a bootstrap that failed): no wait then.
    state = wait_until(lambda: leader_and_sync(cluster) or
                       (None if patroni_running(folder, cluster) else "ended"), 600 if source else 120)
    if not state or state == "ended":
        show_logs_and_stop(folder, cluster)
    leader = member_named(cluster, state[0])
    make_desks_login(folder, cluster, leader, secret)
    # libpq gives up on a multi-host URI at the first member that refuses
    # the connection, so the database must be on every member before a desk
    # comes.
    has_database = "SELECT count(*) FROM pg_database WHERE datname = '%s'" % DATABASE
    for member in cluster["members"]:
        if not wait_until(lambda: psql(folder, cluster, member, has_database, check=False) == "1", 30):
            show_logs_and_stop(folder, cluster)
    try:
        start_archive(folder)
    except Failure as failure:
        say(str(failure))
        show_logs_and_stop(folder, cluster)
    if cluster["pooler"]:
        start_pooler(folder, cluster, leader, uri)
    write_file(os.path.join(folder, "uris"),
               members_uri(folder, cluster) + "\n" + (uri + "\n" if cluster["pooler"] else ""))
    say("leader %s, synchronous standby %s" % state)
    print(uri, flush=True)


def installed_bin():
    """PostgreSQL's programs, with Patroni, etcd, the pooler and pgBackRest
    installed first when any is missing."""
    bin_dir = postgres_bin()
    if (not bin_dir or not os.access(os.path.join(bin_dir, "initdb"), os.X_OK)
            or not all(shutil.which(p) for p in ("patroni", "etcd", "pgbouncer", "pgbackrest"))):
        subprocess.run(["bash", os.path.join(ROOT, "tools", "setup"), "--tests"],
                       stdout=sys.stderr, check=True)
        bin_dir = postgres_bin()
    return bin_dir


def write_settings(folder, cluster, source):
    """The folder's parts and every setting, written at each start (the TLS
    files and secrets only once); the secrets, for the desks' login."""
    for n, member in enumerate(cluster["members"], 1):
        os.makedirs(os.path.join(folder, "etcd%d" % n), exist_ok=True)
        os.makedirs(os.path.join(folder, member["name"]), exist_ok=True)
    parts = ("backup", "pgbackrest/lock", "pgbackrest/log", "pgbackrest/spool")
    for part in parts + (("pooler",) if cluster["pooler"] else ()):
        os.makedirs(os.path.join(folder, part), exist_ok=True)
    if cluster["tls"]:
        if source:
            copy_tls(source["folder"], folder)
        make_tls(folder)
    secret = read_secret(folder, cluster)
    write_file(os.path.join(folder, "pgbackrest.conf"), pgbackrest_conf(folder, cluster))
    if source:
        write_file(os.path.join(folder, "restore.conf"), restore_conf(folder, source))
    # The callbacks run as the servers' user, who may not read the checkout:
    # the folder carries its own copy of this program and its package.
    shutil.copyfile(os.path.join(os.path.dirname(PACKAGE), "hacluster"), os.path.join(folder, "hacluster"))
    shutil.copytree(PACKAGE, os.path.join(folder, os.path.basename(PACKAGE)), dirs_exist_ok=True,
                    ignore=shutil.ignore_patterns("__pycache__"))
    if cluster["pooler"]:
        pooler_files(folder, cluster)
    for member in cluster["members"]:
        write_file(os.path.join(folder, member["name"], "patroni.yml"),
                   patroni_conf(folder, cluster, member, secret, source), 0o600)
    give_to_server(folder)
    return secret


def start_etcd(folder, cluster):
    """The consensus store: three members, with the v2 API that Patroni
    speaks."""
    members = cluster["members"]
    initial = ",".join("etcd%d=http://127.0.0.1:%d" % (n, m["peer"]) for n, m in enumerate(members, 1))
    for n, member in enumerate(members, 1):
        where = os.path.join(folder, "etcd%d" % n)
        state = "existing" if os.path.isdir(os.path.join(where, "data", "member")) else "new"
        client = "http://127.0.0.1:%d" % member["etcd"]
        peer = "http://127.0.0.1:%d" % member["peer"]
        launch(os.path.join(where, "etcd.pid"), os.path.join(where, "etcd.log"),
               ["etcd", "--name", "etcd%d" % n, "--data-dir", os.path.join(where, "data"),
                "--enable-v2=true", "--listen-client-urls", client, "--advertise-client-urls", client,
                "--listen-peer-urls", peer, "--initial-advertise-peer-urls", peer,
                "--initial-cluster", initial, "--initial-cluster-state", state,
                "--initial-cluster-token",
                "orvellan-%s-%d" % (os.path.basename(folder), members[0]["peer"])], folder)
    if not wait_until(lambda: etcdctl(cluster, "endpoint", "health").returncode == 0, 60):
        show_logs_and_stop(folder, cluster)


def make_desks_login(folder, cluster, leader, secret):
    """The desks' login and database, made once through the leader; under
    TLS the login's password is set from the cluster's secret, sent on
    standard input so that no process list shows it."""
    if psql(folder, cluster, leader, "SELECT count(*) FROM pg_roles WHERE rolname = 'orvellan'") == "0":
        psql(folder, cluster, leader, "CREATE ROLE orvellan LOGIN")
    if cluster["tls"]:
        psql(folder, cluster, leader, None,
             stdin="ALTER ROLE orvellan PASSWORD '%s';\n" % secret["orvellan"])
    if psql(folder, cluster, leader,
            "SELECT count(*) FROM pg_database WHERE datname = '%s'" % DATABASE) == "0":
        psql(folder, cluster, leader, "CREATE DATABASE %s OWNER orvellan" % DATABASE)
        say("created the database %s (orvellan-base init makes the desk's tables in it)" % DATABASE)


def start_archive(folder):
    """The repository's stanza, made once; then a check that a segment
    switched now reaches the repository."""
    info = run(pgbackrest(folder, "--output=json", "info"), server=True, check=False)
    try:
        made = json.loads(info.stdout)[0]["status"]["code"] != 1  # 1: no stanza
    except (ValueError, IndexError, KeyError):
        made = False
    if not made:
        run(pgbackrest(folder, "stanza-create"), server=True)
    run(pgbackrest(folder, "check"), server=True)


def start_pooler(folder, cluster, leader, uri):
    """The pooler, in front of the primary only. Patroni's callback on the
    member that becomes primary points it there and has it reload: the desks
    keep their connections to the pooler through a failover."""
    pooler = os.path.join(folder, "pooler")
    follow(folder, leader["name"], "primary")
    give_to_server(pooler)
    launch(os.path.join(pooler, "pgbouncer.pid"), os.path.join(pooler, "pgbouncer.out.log"),
           ["/usr/sbin/pgbouncer", os.path.join(pooler, "pgbouncer.ini")], folder)
    psql_uri = [os.path.join(cluster["bin"], "psql"), "-XAtq", uri, "-c", "SELECT 1"]
    if not wait_until(lambda: run(psql_uri, check=False, quiet=True).returncode == 0, 30):
        show_logs_and_stop(folder, cluster)

"""Patroni's settings for each member, and the bootstrap of a restored
cluster's first member."""
import json
import os
import shlex

from .backrest_conf import STANZA, pgbackrest
from .members import tls_file

# Patroni's timing, the shortest that stays sound (README, "Many desks, many
# sites"): the leader key lives TTL seconds after the last renewal, each
# member looks every LOOP_WAIT seconds, and a call to etcd or PostgreSQL is
# retried for RETRY_TIMEOUT before it counts as failed. LOOP_WAIT +
# 2 * RETRY_TIMEOUT must stay below TTL, so that a leader cut off from etcd
# demotes itself before its key can run out and another member take over.
TTL = 20
LOOP_WAIT = 2
RETRY_TIMEOUT = 5

# A switch of WAL segments at least this often while anything is written, so
# that an archived point is never older than this (the loss when every
# member's data is gone at once).
ARCHIVE_TIMEOUT = 60


def member_conf(name, host, rest_port, pg_port, etcd_hosts, timing, hba, folder, bin_dir):
    """The settings every member has, in either tool's cluster: its REST API
    and PostgreSQL on host, the synchronous replication, initdb's options,
    the three users (no passwords), its data, socket and password file in
    folder. timing is (ttl, loop_wait, retry_timeout)."""
    ttl, loop_wait, retry_timeout = timing
    return {
        "scope": "orvellan",
        "namespace": "/orvellan/",
        "name": name,
        "restapi": {"listen": "%s:%d" % (host, rest_port), "connect_address": "%s:%d" % (host, rest_port)},
        "etcd": {"hosts": etcd_hosts},
        "bootstrap": {
            "dcs": {
                "ttl": ttl, "loop_wait": loop_wait, "retry_timeout": retry_timeout,
                # A crashed primary is not restarted in place: the synchronous
                # standby holds every commit, so failing over at once loses nothing.
                "primary_start_timeout": 0,
                "maximum_lag_on_failover": 1048576,
                # Every commit waits for a synchronous standby, and only that
                # standby may be promoted; strict: with no standby left, commits
                # wait rather than go on the primary alone.
                "synchronous_mode": True, "synchronous_mode_strict": True, "synchronous_node_count": 1,
                "postgresql": {
                    "use_pg_rewind": True,
                    "remove_data_directory_on_rewind_failure": True,
                    "remove_data_directory_on_diverged_timelines": True,
                    "use_slots": True,
                    "parameters": {
                        "wal_level": "replica", "hot_standby": "on", "wal_log_hints": "on",
                        "synchronous_commit": "on", "max_connections": 100, "max_wal_senders": 10,
                        "max_replication_slots": 10, "wal_keep_size": "128MB",
                    },
                },
            },
            "initdb": [{"encoding": "UTF8"}, {"locale": "C"}, "data-checksums"],
            "pg_hba": hba,
        },
        "postgresql": {
            "listen": "%s:%d" % (host, pg_port),
            "connect_address": "%s:%d" % (host, pg_port),
            "data_dir": os.path.join(folder, "data"),
            "bin_dir": bin_dir,
            "pgpass": os.path.join(folder, "pgpass"),
            "use_unix_socket": True,
            "authentication": {"superuser": {"username": "postgres"},
                               "replication": {"username": "replicator"},
                               "rewind": {"username": "rewinder"}},
            "parameters": {"unix_socket_directories": folder, "shared_buffers": "16MB"},
        },
    }


def patroni_conf(folder, cluster, member, secret, bootstrap_from):
    """Patroni's settings for one member. Written as JSON, which YAML reads
    as it is."""
    data = os.path.join(folder, member["name"], "data")
    etcd_hosts = ",".join("127.0.0.1:%d" % m["etcd"] for m in cluster["members"])
    if cluster["tls"]:
        # Passwords over TCP, under TLS only; the sockets stay for the
        # superuser on this machine.
        hba = ["local all all trust", "local replication all trust",
               "hostssl all all 127.0.0.1/32 scram-sha-256",
               "hostssl replication all 127.0.0.1/32 scram-sha-256"]
    else:
        # For trying on one machine only: no passwords on the loopback.
        hba = ["local all all trust", "local replication all trust",
               "host all all 127.0.0.1/32 trust", "host replication all 127.0.0.1/32 trust"]
    conf = member_conf(member["name"], "127.0.0.1", member["rest"], member["postgres"], etcd_hosts,
                       (TTL, LOOP_WAIT, RETRY_TIMEOUT), hba, os.path.join(folder, member["name"]),
                       cluster["bin"])
    postgresql = conf["postgresql"]
    postgresql["parameters"].update({
        # Each member archives into the one repository through its own data
        # folder; only the primary archives (archive_mode on).
        "archive_mode": "on",
        "archive_command": " ".join(pgbackrest(folder, "--pg1-path=" + data, "archive-push", '"%p"')),
        "archive_timeout": ARCHIVE_TIMEOUT,
    })
    if cluster["tls"]:
        # The whole of pg_hba.conf, at every start: initdb's own lines (trust
        # on 127.0.0.1) would otherwise come before these and let anyone in
        # without TLS or a password.
        postgresql["pg_hba"] = hba
        postgresql["parameters"].update({"ssl": "on", "ssl_cert_file": tls_file(folder, "server.crt"),
                                         "ssl_key_file": tls_file(folder, "server.key"),
                                         "password_encryption": "scram-sha-256"})
        postgresql["authentication"]["replication"]["password"] = secret["replicator"]
        postgresql["authentication"]["rewind"]["password"] = secret["rewinder"]
    if bootstrap_from:
        conf["bootstrap"].update(restore_bootstrap(folder, cluster, member, bootstrap_from))
    # The watchdog resets the whole machine when Patroni stops feeding
    # it: right for one member a machine (README, "Failover with no
    # person"), wrong here, where three members share one machine and
    # the tests stop a member's Patroni on purpose.
    conf["watchdog"] = {"mode": "off"}
    if cluster["pooler"]:
        # Patroni adds the action, the new role and the cluster's name.
        follow = "/usr/bin/python3 %s follow %s %s" % (os.path.join(folder, "hacluster"), folder,
                                                       member["name"])
        conf["postgresql"]["callbacks"] = {"on_role_change": follow, "on_start": follow}
    return json.dumps(conf, indent=2) + "\n"


def restore_bootstrap(folder, cluster, member, source):
    """The first member of a restored cluster is made by pgBackRest from the
    source cluster's repository and recovers to the target (the last
    archived point, or a time), then is promoted; the others are copied from
    it as usual."""
    data = os.path.join(folder, member["name"], "data")
    restore = ["pgbackrest", "--config=" + os.path.join(folder, "restore.conf"), "--stanza=" + STANZA,
               "--pg1-path=" + data]
    if source.get("to"):
        restore += ["--type=time", "--target=" + source["to"], "--target-action=promote"]
    restore += ["restore"]
    # pgBackRest writes its recovery settings into postgresql.auto.conf;
    # once the member leads they are dropped, or a member that later
    # follows would stop replaying at the old target.
    reset = " ".join(shlex.quote(word) for word in (
        "/bin/sh", "-c", '"$0" -Xq -d "$1" -c "ALTER SYSTEM RESET ALL"',
        os.path.join(cluster["bin"], "psql")))
    return {"method": "pgbackrest",
            "pgbackrest": {"command": " ".join(shlex.quote(word) for word in restore), "no_params": True,
                           "keep_existing_recovery_conf": True},
            "post_bootstrap": reset}

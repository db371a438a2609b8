"""The bed's database hosts: etcd, Patroni and PostgreSQL on each, their
settings, and questions about who leads and who streams."""
import json
import os
import subprocess
import time

from .lab_layout import (DATABASES, ETCD_PORT, LOADED_PLANES, LOADED_SEATS, LOOP_WAIT, NET, PEER_PORT,
                         PG_PORT, REST_PORT, RETRY_TIMEOUT, TTL, address, log, run)
from .patroni_conf import member_conf
from .processes import as_server, give_to_server, wait_until


class Databases:
    def launch(self, name, host, args):
        logfile = open(os.path.join(self.folder, name + ".log"), "ab")
        args = as_server(["env", "HOME=" + os.path.join(self.folder, host)] + args)
        prefix = self.in_ns(host)
        # In the bed's folder: the caller's may be closed to the server's user,
        # and a daemon that changes back to where it started then fails.
        process = subprocess.Popen(prefix + args, stdin=subprocess.DEVNULL, stdout=logfile,
                                   stderr=logfile, start_new_session=True, cwd=self.folder)
        logfile.close()
        with self.lock:
            self.processes[name] = process
        return process

    def etcd_args(self, host, state):
        cluster = ",".join("%s=http://%s:%d" % (h, address(h), PEER_PORT) for h in DATABASES)
        ip = address(host)
        return ["etcd", "--name", host, "--data-dir", os.path.join(self.folder, host, "etcd"),
                "--enable-v2=true",
                "--listen-client-urls", "http://%s:%d,http://127.0.0.1:%d" % (ip, ETCD_PORT, ETCD_PORT),
                "--advertise-client-urls", "http://%s:%d" % (ip, ETCD_PORT),
                "--listen-peer-urls", "http://%s:%d" % (ip, PEER_PORT),
                "--initial-advertise-peer-urls", "http://%s:%d" % (ip, PEER_PORT),
                "--initial-cluster", cluster, "--initial-cluster-state", state,
                "--initial-cluster-token", self.tag]

    def start_etcd(self, host, state="existing"):
        self.launch("etcd-" + host, host, self.etcd_args(host, state))

    def start_patroni(self, host):
        self.launch("patroni-" + host, host, ["/usr/bin/python3", "/usr/bin/patroni",
                                              os.path.join(self.folder, host, "patroni.yml")])

    def patroni_config(self, host):
        etcd_hosts = ",".join("%s:%d" % (address(h), ETCD_PORT) for h in DATABASES)
        hba = ["local all all trust", "local replication all trust",
               "host all all %s.0/24 trust" % NET, "host replication all %s.0/24 trust" % NET]
        return json.dumps(member_conf(host, address(host), REST_PORT, PG_PORT, etcd_hosts,
                                      (TTL, LOOP_WAIT, RETRY_TIMEOUT), hba, os.path.join(self.folder, host),
                                      self.bin), indent=2) + "\n"

    def psql(self, host, sql, database="postgres", timeout=10, check=True):
        # Over the host's Unix socket: the monitor and the checker see every
        # host whatever the network between the hosts is doing.
        return run([os.path.join(self.bin, "psql"), "-XAtq", "-v", "ON_ERROR_STOP=1",
                    "-h", os.path.join(self.folder, host), "-p", str(PG_PORT), "-U", "postgres",
                    "-d", database, "-c", sql], check=check, timeout=timeout)

    def role_of(self, host):
        # "primary" with its synchronous standby streaming, "primary-alone",
        # "replica", or None when it does not answer.
        return self.state_of(host)[0]

    def state_of(self, host):
        # The role, and on a primary the members streaming from it.
        try:
            result = self.psql(host, "SELECT pg_is_in_recovery(), (SELECT count(*) FROM pg_stat_replication"
                               " WHERE sync_state = 'sync' AND state = 'streaming'), (SELECT"
                               " string_agg(application_name, ' ') FROM pg_stat_replication"
                               " WHERE state = 'streaming')", timeout=3, check=False)
        except subprocess.TimeoutExpired:
            return None, set()
        if result.returncode != 0:
            return None, set()
        recovery, sync, streaming = result.stdout.strip().split("|")
        if recovery == "t":
            return "replica", set()
        return ("primary" if int(sync) > 0 else "primary-alone"), set(streaming.split())

    def leader(self):
        # The primary whose synchronous standby streams, before one alone (an
        # old primary not yet demoted, say).
        roles = {host: self.role_of(host) for host in DATABASES}
        for wanted in ("primary", "primary-alone"):
            for host in DATABASES:
                if roles[host] == wanted:
                    return host
        return None

    def healthy(self):
        # One primary with its synchronous standby, the other members replicas,
        # and every etcd member answering.
        roles = [self.role_of(h) for h in DATABASES]
        if roles.count("primary") != 1 or roles.count("replica") != 2:
            return False
        result = run(self.in_ns("db1", "etcdctl", "--endpoints=" + ",".join(
            "http://%s:%d" % (address(h), ETCD_PORT) for h in DATABASES), "--command-timeout=2s",
            "endpoint", "health"), check=False, env=dict(os.environ, ETCDCTL_API="3"))
        return result.returncode == 0

    def wait_healthy(self, seconds):
        return bool(wait_until(self.healthy, seconds, 0.5))

    def not_streaming(self, seconds):
        # The members that do not stream from the primary after waiting so
        # long: a replica that never catches up leaves the cluster one fault
        # from stopping its writes.
        deadline = time.time() + seconds
        while True:
            leader = self.leader()
            missing = [h for h in DATABASES if h != leader and h not in self.state_of(leader)[1]] \
                if leader else list(DATABASES)
            if not missing or time.time() >= deadline:
                return missing
            time.sleep(0.5)

    def start_cluster(self):
        for host in DATABASES:
            os.makedirs(os.path.join(self.folder, host))
            with open(os.path.join(self.folder, host, "patroni.yml"), "w") as out:
                out.write(self.patroni_config(host))
            give_to_server(os.path.join(self.folder, host))
        for host in DATABASES:
            self.launch("etcd-" + host, host, self.etcd_args(host, "new"))
        for host in DATABASES:
            self.start_patroni(host)
        if not self.wait_healthy(240):
            raise RuntimeError("the cluster did not come up")
        leader = self.leader()
        self.psql(leader, "CREATE ROLE orvellan LOGIN")
        self.psql(leader, "CREATE DATABASE orvellan OWNER orvellan")
        self.psql(leader, "CREATE TABLE netlab_probe (number bigint PRIMARY KEY, host text,"
                          " timeline integer, at timestamptz)")
        # libpq gives up on a multi-host URI at a member that refuses the
        # database, so it must be on every member before a desk comes.
        deadline = time.monotonic() + 60
        for host in DATABASES:
            if not wait_until(lambda: self.psql(host, "SELECT 1", database="orvellan",
                                                check=False).returncode == 0,
                              max(0, deadline - time.monotonic()), 0.2):
                raise RuntimeError("the database did not reach " + host)
        own_uri = "postgresql:///orvellan?host=%s&port=%d&user=orvellan" % (
            os.path.join(self.folder, leader), PG_PORT)
        run([self.args.desk, "load", own_uri, str(LOADED_PLANES), str(LOADED_SEATS)], timeout=120)
        log("cluster up: leader %s; %d planes of %d seats loaded" % (leader, LOADED_PLANES, LOADED_SEATS))

"""TLS for a cluster made with --tls: a private authority, the members'
certificate, and the passwords of the desks and the replication users."""
import json
import os
import secrets
import shutil

from .members import tls_file
from .processes import ROOT, run, write_file


def make_tls(folder):
    """A private authority and a certificate for localhost and 127.0.0.1
    signed by it (made as tools/pgserver makes them), and random passwords
    for the desks' login and the replication users; the desks' password in
    a libpq password file, never on a command line."""
    if os.path.exists(tls_file(folder, "secret.json")):
        return
    run(["bash", "-c", '. "$0" && make_certificates "$1"', os.path.join(ROOT, "tools", "postgres.sh"),
         os.path.join(folder, "tls")])
    secret = {name: secrets.token_urlsafe(18) for name in ("orvellan", "replicator", "rewinder")}
    write_file(tls_file(folder, "passfile"), "*:*:*:orvellan:%s\n" % secret["orvellan"], 0o600)
    write_file(tls_file(folder, "secret.json"), json.dumps(secret) + "\n", 0o600)


def read_secret(folder, cluster):
    if not cluster["tls"]:
        return {}
    with open(tls_file(folder, "secret.json")) as f:
        return json.load(f)


def copy_tls(source, folder):
    """A restored cluster keeps its source's authority and passwords: the
    desks' login and its password come back with the data."""
    if os.path.exists(tls_file(folder, "secret.json")):
        return
    shutil.copytree(os.path.join(source, "tls"), os.path.join(folder, "tls"), dirs_exist_ok=True)

"""The pooler in front of the primary: its settings, Patroni's callback that
points it at a new primary, and where it points now."""
import os

from .members import member_named, read_members
from .processes import run, wait_until, write_file
from .queries import psql


def pooler_files(folder, cluster):
    pooler = os.path.join(folder, "pooler")
    write_file(os.path.join(pooler, "userlist.txt"), '"orvellan" ""\n"postgres" ""\n')
    settings = [
        ("listen_addr", "127.0.0.1"), ("listen_port", cluster["pooler"]),
        ("unix_socket_dir", pooler), ("auth_type", "trust"),
        ("auth_file", os.path.join(pooler, "userlist.txt")),
        ("logfile", os.path.join(pooler, "pgbouncer.log")),
        ("pidfile", os.path.join(pooler, "pgbouncer.run.pid")), ("admin_users", "postgres"),
        # A client holds a server connection only inside a transaction.
        ("pool_mode", "transaction"), ("max_client_conn", 1100), ("default_pool_size", 50),
        ("max_db_connections", 50),
        # While the primary changes, try it again every second, not every 15.
        ("server_login_retry", 1),
    ]
    text = "%%include %s\n\n[pgbouncer]\n" % os.path.join(pooler, "databases.ini")
    text += "".join("%s = %s\n" % pair for pair in settings)
    write_file(os.path.join(pooler, "pgbouncer.ini"), text)


def follow(folder, name, role):
    """Patroni's callback on the member that becomes primary: the pooler is
    pointed there and reloaded, once the member takes writes (Patroni calls
    as the promotion begins)."""
    if role not in ("master", "primary"):
        return
    cluster = read_members(folder)
    member = member_named(cluster, name)
    wait_until(lambda: psql(folder, cluster, member, "SELECT pg_is_in_recovery()", check=False) == "f",
               30)
    pooler = os.path.join(folder, "pooler")
    write_file(os.path.join(pooler, "databases.ini"), "[databases]\n* = host=%s port=%d\n"
               % (os.path.join(folder, name), member["postgres"]))
    run([os.path.join(cluster["bin"], "psql"), "-XAtq", "-h", pooler, "-p", str(cluster["pooler"]),
         "-U", "postgres", "-d", "pgbouncer", "-c", "RELOAD"], check=False, quiet=True)


def pooler_target(folder, cluster):
    try:
        with open(os.path.join(folder, "pooler", "databases.ini")) as f:
            text = f.read()
    except OSError:
        return "nothing yet"
    for member in cluster["members"]:
        if "port=%d" % member["postgres"] in text.split():
            return "%s (127.0.0.1:%d)" % (member["name"], member["postgres"])
    return "an unknown server"

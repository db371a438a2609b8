"""pgBackRest's settings: the cluster's own repository, and for a restore
the source cluster's, read only."""
import os

STANZA = "orvellan"  # pgBackRest's name for the cluster in its repository


def pgbackrest_conf(folder, cluster):
    """The repository and every member, for archive-push, backup and check:
    pgBackRest finds the primary and, for a backup from a standby, a standby
    among them."""
    lines = ["[global]",
             "repo1-path=" + os.path.join(folder, "backup"),
             "repo1-retention-full=2",
             "lock-path=" + os.path.join(folder, "pgbackrest", "lock"),
             "log-path=" + os.path.join(folder, "pgbackrest", "log"),
             "spool-path=" + os.path.join(folder, "pgbackrest", "spool"),
             "log-level-console=warn",
             "log-level-file=info",
             # A backup starts at once (a checkpoint now, not when due).
             "start-fast=y",
             "", "[%s]" % STANZA]
    for n, member in enumerate(cluster["members"], 1):
        lines += ["pg%d-path=%s" % (n, os.path.join(folder, member["name"], "data")),
                  "pg%d-socket-path=%s" % (n, os.path.join(folder, member["name"])),
                  "pg%d-port=%d" % (n, member["postgres"]),
                  "pg%d-user=postgres" % n]
    return "\n".join(lines) + "\n"


def pgbackrest(folder, *arguments):
    return ["pgbackrest", "--config=" + os.path.join(folder, "pgbackrest.conf"),
            "--stanza=" + STANZA] + list(arguments)


def restore_conf(folder, source):
    """The source's repository, read only, for the first member's restore
    and its recovery's archive-get; the new cluster archives into its own."""
    return "\n".join([
        "[global]", "repo1-path=" + os.path.join(source["folder"], "backup"),
        "lock-path=" + os.path.join(folder, "pgbackrest", "lock"),
        "log-path=" + os.path.join(folder, "pgbackrest", "log"),
        "spool-path=" + os.path.join(folder, "pgbackrest", "spool"),
        "log-level-console=warn", "log-level-file=info"]) + "\n"

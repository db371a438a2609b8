"""Running programs and daemons, pid files, waits with a deadline, files
written whole, and the PostgreSQL programs' folder: what both tools need."""
import os
import signal
import subprocess
import time

from .messages import Failure

PACKAGE = os.path.dirname(os.path.abspath(__file__))
# The checkout (or, for the copy a cluster's folder carries, the folder's
# parent: only the callbacks run from there, and they need none of it).
ROOT = os.path.dirname(os.path.dirname(PACKAGE))

# The servers refuse to run as root: as root, they run as nobody.
AS_SERVER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def as_root():
    return os.geteuid() == 0


def as_server(argv):
    """The servers refuse to run as root: as root, argv runs as nobody."""
    if as_root():
        return AS_SERVER + argv
    return argv


def server_ids():
    return (65534, 65534) if as_root() else (os.getuid(), os.getgid())


def give_to_server(path):
    """Hands a file, or a folder and all in it, to the servers' user."""
    if not as_root():
        return
    uid, gid = server_ids()
    os.chown(path, uid, gid)
    for top, folders, files in os.walk(path):
        for name in folders + files:
            os.chown(os.path.join(top, name), uid, gid, follow_symlinks=False)


def run(argv, server=False, stdin=None, check=True, quiet=False):
    """Runs a program to its end; its output, or Failure with its message."""
    done = subprocess.run(as_server(argv) if server else argv, input=stdin, text=True,
                          stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL if quiet else subprocess.PIPE)
    if check and done.returncode != 0:
        raise Failure("%s failed: %s" % (os.path.basename(argv[0]), (done.stderr or "").strip()))
    return done


def launch(pidfile, log, argv, home):
    """Starts a daemon in a session of its own, its output in the log, and
    remembers its process id. It runs in the cluster's folder: the caller's
    may be closed to the server's user (a checkout under a private folder),
    and Patroni's helper processes change back to where it started."""
    with open(log, "ab") as output:
        child = subprocess.Popen(as_server(["env", "HOME=" + home] + argv), stdin=subprocess.DEVNULL,
                                 stdout=output, stderr=subprocess.STDOUT, start_new_session=True,
                                 cwd=home)
    write_file(pidfile, "%d\n" % child.pid)


def pid_in(path):
    try:
        with open(path) as f:
            return int(f.readline().strip() or 0)
    except (OSError, ValueError):
        return 0


def alive(pid):
    if pid <= 0:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A child of ours that has ended but not been reaped is gone all the same.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def signal_quietly(pid, number):
    try:
        os.kill(pid, number)
    except OSError:
        pass


def signal_group(process, number):
    """A process group still running woken (a stopped one takes no signal
    but SIGKILL) and sent number; one gone meanwhile is no failure."""
    if process.poll() is not None:
        return
    try:
        os.killpg(process.pid, signal.SIGCONT)
        os.killpg(process.pid, number)
    except ProcessLookupError:
        pass


def wait_until(check, seconds, every=0.1):
    """Asks check() until it gives a true value or the time runs out; the
    value, or None."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() >= end:
            return None
        time.sleep(every)


def end_process(pidfile, seconds=30):
    """Stops the process named by the pid file: resumed first (it may have
    been stopped to simulate a dead machine), then asked to end, killed after
    the deadline."""
    pid = pid_in(pidfile)
    if not alive(pid):
        return
    signal_quietly(pid, 18)  # SIGCONT
    signal_quietly(pid, 15)  # SIGTERM
    if not wait_until(lambda: not alive(pid), seconds):
        signal_quietly(pid, 9)


def write_file(path, text, mode=0o644):
    """Whole or absent: written beside, then renamed over the old one."""
    new = path + ".new"
    with open(os.open(new, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode), "w") as f:
        f.write(text)
    os.chmod(new, mode)
    os.replace(new, path)


def postgres_bin():
    """The newest installed PostgreSQL's programs, found as every script
    finds them (tools/postgres.sh)."""
    helper = os.path.join(ROOT, "tools", "postgres.sh")
    done = subprocess.run(["bash", "-c", '. "$0" && pg_bin', helper], text=True,
                          stdout=subprocess.PIPE)
    return done.stdout.strip()

#!/usr/bin/python3
"""The system directory as the board's own, one scenario per call:

    private_dir_scenarios.py BINARY SCENARIO

Another local user (the unprivileged `postgres` account, through runuser)
tries to open, lock and read what the board keeps; a pid in the registry
that another process has been given is not signalled; a registry lock held
up by another process turns callers away with a word instead of silence.
Exit status 0 when everything held; the failing check is printed otherwise.
"""

import fcntl
import os
import pwd
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import System, Skip, check, login, goodbye, stop_cleanly  # noqa: E402
from scenario_support import run_scenarios  # noqa: E402
from telnet_client import TelnetClient  # noqa: E402

OTHER_USER = "postgres"
BUSY = "The board is busy; please call again in a minute."

# Run as the other user: each path opened read-only and locked (a read-only
# descriptor is all flock needs), or read for the log; "ok" or the errno's
# name, one line per path.
PROBE = r"""
import errno, fcntl, os, sys
for path in sys.argv[1:]:
    try:
        fd = os.open(path, os.O_RDONLY)
        try:
            if path.endswith(".lock"):
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            else:
                os.read(fd, 1)
        finally:
            os.close(fd)
        print(path, "ok")
    except OSError as e:
        print(path, errno.errorcode.get(e.errno, str(e.errno)))
"""


def other_user_or_skip():
    if shutil.which("runuser") is None:
        raise Skip("no runuser to act as another local user")
    try:
        pwd.getpwnam(OTHER_USER)
    except KeyError:
        raise Skip("no %s account to act as another local user" % OTHER_USER)
    if os.geteuid() != 0:
        raise Skip("runuser needs root to act as %s" % OTHER_USER)


def probe_as_other(paths):
    """{path: "ok" or errno name} as the other user sees them."""
    out = subprocess.run(["runuser", "-u", OTHER_USER, "--", "/usr/bin/python3", "-c", PROBE] + paths,
                         capture_output=True, text=True, cwd="/", timeout=30)
    check(out.returncode == 0, "the probe failed: %r %r" % (out.stdout, out.stderr))
    seen = dict(line.rsplit(" ", 1) for line in out.stdout.splitlines())
    check(sorted(seen) == sorted(paths), "the probe answered for %r" % sorted(seen))
    return seen


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def kept_files(s):
    """What a second user must not open, once a call has made the locks."""
    nodes = os.path.join(s.dir, "nodes")
    return [os.path.join(nodes, n) for n in ("registry.lock", "node1.lock", "server.lock")] + \
        [os.path.join(s.dir, n) for n in ("pelorand.log", "users.db", "pelorand.toml")]


def one_call(s):
    c = s.caller(encoding="utf-8")
    login(c, "Sysop", "sysop-pw")
    goodbye(c)


def scenario_modes_whatever_the_umask(binary):
    """Under umask 000 and 077 alike: the directory 0750, the log 0640,
    every other file 0600, every folder 0750; what serve makes later (nodes/,
    its lock files) opens to nobody else."""
    expected_top = {".": 0o750, "pelorand.log": 0o640, "pelorand.toml": 0o600, "users.db": 0o600,
                    "ssh_host_ed25519_key": 0o600, "text": 0o750}
    for umask in (0o000, 0o077):
        old = os.umask(umask)
        try:
            s = System(binary)
        finally:
            os.umask(old)
        try:
            for name, want in expected_top.items():
                path = os.path.join(s.dir, name)
                check(os.path.exists(path), "umask %03o: init made no %s" % (umask, name))
                check(mode(path) == want, "umask %03o: %s is %04o, not %04o" %
                      (umask, name, mode(path), want))
            for root, dirs, files in os.walk(s.dir):
                for d in dirs:
                    check(mode(os.path.join(root, d)) == 0o750,
                          "umask %03o: folder %s is %04o" % (umask, d, mode(os.path.join(root, d))))
                for f in files:
                    want = 0o640 if root == s.dir and f == "pelorand.log" else 0o600
                    path = os.path.join(root, f)
                    check(mode(path) == want, "umask %03o: %s is %04o" % (umask, path, mode(path)))
            old = os.umask(umask)
            try:
                s.start()
            finally:
                os.umask(old)
            one_call(s)
            stop_cleanly(s)
            nodes = os.path.join(s.dir, "nodes")
            check(mode(nodes) & 0o027 == 0, "umask %03o: nodes/ is %04o" % (umask, mode(nodes)))
            for name in ("registry.lock", "node1.lock", "server.lock"):
                path = os.path.join(nodes, name)
                check(mode(path) == 0o600, "umask %03o: %s is %04o" % (umask, name, mode(path)))
            check(mode(os.path.join(s.dir, "pelorand.log")) == 0o640, "umask %03o: the log changed" % umask)
            check("Closed to other users" not in s.log(), "serve changed what init made:\n" + s.log())
        finally:
            s.cleanup()


def scenario_other_user_kept_out_of_a_new_board(binary):
    """After init (and the locks serve makes): every lock, the log and the
    store refuse another local user with EACCES."""
    other_user_or_skip()
    s = System(binary)
    try:
        # Made anew by init where everyone may look (mkdtemp's 0700 would
        # keep the other user out whatever init did).
        shutil.rmtree(s.dir)
        s.run(["init", "--sysop", "Sysop", "--password-stdin"], "sysop-pw\n")
        check(mode(s.dir) == 0o750, "init made the directory %04o" % mode(s.dir))
        s.start()
        one_call(s)
        # The server is up: its hold on server.lock is there to be tried too.
        seen = probe_as_other(kept_files(s))
        for path, result in seen.items():
            check(result == "EACCES", "another user got %s on %s" % (result, path))
        # Each file keeps others out by itself, also in a directory opened up.
        os.chmod(s.dir, 0o755)
        os.chmod(os.path.join(s.dir, "nodes"), 0o755)
        seen = probe_as_other(kept_files(s))
        for path, result in seen.items():
            check(result == "EACCES", "in an open directory another user got %s on %s" % (result, path))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_serve_closes_an_old_board(binary):
    """A board made with 0644 files in a 0755 directory: another user can
    open and lock everything (the check of the probe itself); serve closes it
    all at its start, says so once in the log, and then every attempt fails
    with EACCES.  A second start changes nothing."""
    other_user_or_skip()
    s = System(binary)
    try:
        s.start()
        one_call(s)
        stop_cleanly(s)
        # As an older version left it.
        os.chmod(s.dir, 0o755)
        os.chmod(os.path.join(s.dir, "nodes"), 0o755)
        for path in kept_files(s):
            os.chmod(path, 0o644)
        paths = [p for p in kept_files(s) if not p.endswith("pelorand.toml")]
        seen = probe_as_other(paths)
        check(all(r == "ok" for r in seen.values()), "the old board is closed already: %r" % seen)

        s.start()
        s.wait_log(r"Closed to other users: ")
        line = [l for l in s.log().splitlines() if "Closed to other users" in l]
        check(len(line) == 1, "said %d times" % len(line))
        for path, was, now in [(s.dir, "0755", "0750"),
                               (os.path.join(s.dir, "nodes"), "0755", "0750"),
                               (os.path.join(s.dir, "pelorand.log"), "0644", "0640")] + \
                [(p, "0644", "0600") for p in paths if not p.endswith("pelorand.log")]:
            check("%s %s to %s" % (path, was, now) in line[0], "not said: %s in %r" % (path, line[0]))
        seen = probe_as_other(paths)
        for path, result in seen.items():
            check(result == "EACCES", "after serve, another user got %s on %s" % (result, path))
        stop_cleanly(s)
        s.start()
        stop_cleanly(s)
        check(s.log().count("Closed to other users") == 1, "said again at the second start")
    finally:
        s.cleanup()


def scenario_serve_refuses_a_file_of_another_user(binary):
    """users.db that belongs to another user cannot be closed by the board:
    serve does not start and prints the command that fixes it."""
    other_user_or_skip()
    s = System(binary)
    try:
        db = os.path.join(s.dir, "users.db")
        other = pwd.getpwnam(OTHER_USER)
        os.chown(db, other.pw_uid, other.pw_gid)
        log = os.path.join(s.dir, "pelorand.log")
        os.chmod(log, 0o644)
        me = pwd.getpwuid(os.geteuid()).pw_name
        out = subprocess.run([binary, "--system", s.dir, "serve", "--telnet", "127.0.0.1:0",
                              "--ssh", "off", "--web", "off"], capture_output=True, text=True, timeout=30)
        check(out.returncode != 0, "served with a store of another user")
        check("`chown %s: %s`" % (me, db) in out.stderr, "no fix given: %r" % out.stderr)
        check("listening" not in out.stdout, "it listened: %r" % out.stdout)
        check(mode(log) == 0o644, "a refused start changed the log to %04o" % mode(log))
        os.chown(db, 0, 0)
        s.start()
        stop_cleanly(s)
        check(mode(log) == 0o640, "the log is %04o once it served" % mode(log))
        check("Closed to other users: %s 0644 to 0640" % log in s.log(), "not said:\n" + s.log())
    finally:
        s.cleanup()


def start_time(pid):
    text = open("/proc/%d/stat" % pid).read()
    return int(text[text.rindex(")") + 2:].split()[19])


def scenario_a_reused_pid_is_not_signalled(binary):
    """A node lock held by another process, naming a live process that is
    not a node: with its true start time it is told to stop, as a node left
    by a dead server is; with a start time that differs, or none (a bare
    number), it is never signalled."""
    cases = [("its own start time", lambda pid: "%d %d" % (pid, start_time(pid)), True),
             ("a start time that differs", lambda pid: "%d %d" % (pid, start_time(pid) + 1), False),
             ("no start time", lambda pid: "%d" % pid, False)]
    for what, first_line, signalled in cases:
        s = System(binary)
        sleeper = subprocess.Popen(["sleep", "60"])
        try:
            nodes = os.path.join(s.dir, "nodes")
            os.mkdir(nodes, 0o750)
            held = os.open(os.path.join(nodes, "node1.lock"), os.O_RDWR | os.O_CREAT, 0o600)
            fcntl.flock(held, fcntl.LOCK_EX)
            os.write(held, (first_line(sleeper.pid) + "\nAnna Berg\n").encode())
            s.start()
            s.wait_log(r"Node 1 \(process %d\)" % sleeper.pid)
            try:
                status = sleeper.wait(timeout=1.0)
            except subprocess.TimeoutExpired:
                status = None
            if signalled:
                check(status == -signal.SIGTERM, "%s: the process was not told to stop (%r)" % (what, status))
                s.wait_log(r"Node 1 \(process %d\), left by a server that is gone, told to stop" % sleeper.pid)
            else:
                check(status is None, "%s: the process was signalled (%r)" % (what, status))
                s.wait_log(r"Node 1 \(process %d\), left by a server that is gone: that process is "
                           r"not the node's, not signalled" % sleeper.pid)
            os.close(held)
            stop_cleanly(s)
        finally:
            if sleeper.poll() is None:
                sleeper.kill()
                sleeper.wait()
            s.cleanup()


def scenario_held_registry_lock_turns_callers_away(binary):
    """registry.lock held by another process: a new caller is told the
    board is busy within a few seconds, the log names the lock's file; once
    it is let go, calls come in again."""
    s = System(binary)
    try:
        s.start()
        lock = os.path.join(s.dir, "nodes", "registry.lock")
        held = os.open(lock, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(held, fcntl.LOCK_EX)
        started = time.monotonic()
        c = TelnetClient(s.port, encoding="utf-8")
        c.wait_data(BUSY.encode(), timeout=5)
        took = time.monotonic() - started
        check(took < 4.0, "told after %.1f s" % took)
        c.wait_closed(timeout=5)
        s.wait_log(r"told the board is busy: %s has been held by another process for over a second"
                   % lock.replace(".", r"\."))
        check(s.log().count("has been held by another process") == 1, "not once:\n" + s.log())
        fcntl.flock(held, fcntl.LOCK_UN)
        os.close(held)
        one_call(s)
        stop_cleanly(s)
    finally:
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "PrivateDir")

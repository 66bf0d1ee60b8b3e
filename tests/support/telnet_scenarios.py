#!/usr/bin/python3
"""Callers of `pelorand serve` on loopback, one scenario per call:

    telnet_scenarios.py BINARY SCENARIO

Each scenario makes a system directory of its own, starts the server on a
free port of 127.0.0.1, plays its callers, stops the server with SIGTERM
and checks what the callers saw, the log and the store.  Exit status 0 when
everything held; the failing check is printed otherwise.
"""

import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from telnet_client import TelnetClient, pc_attribute, DO, WILL, SB, TTYPE, NAWS, ECHO, SGA, BINARY  # noqa: E402

import pyte  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

SYSOP_PASSWORD = "sysop-pw"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class System:
    """A system directory with users, and its server."""

    def __init__(self, binary, settings=None, users=()):
        self.binary = binary
        self.dir = tempfile.mkdtemp(prefix="pelorand-serve-")
        self.server = None
        self.port = None
        self.run(["init", "--sysop", "Sysop", "--password-stdin"], SYSOP_PASSWORD + "\n")
        if settings:
            self.configure(settings)
        for name, password, *sets in users:
            args = ["user", "add", name, "--password-stdin"]
            for s in sets:
                args += ["--set", s]
            self.run(args, password + "\n")

    def configure(self, settings):
        """Sets keys of pelorand.toml (each name once in the file) to TOML values."""
        path = os.path.join(self.dir, "pelorand.toml")
        text = open(path, encoding="utf-8").read()
        for key, value in settings.items():
            text, n = re.subn(r"(?m)^%s = .*$" % re.escape(key), "%s = %s" % (key, value), text, count=1)
            check(n == 1, "no key %s in the configuration" % key)
        open(path, "w", encoding="utf-8").write(text)

    def run(self, args, stdin=""):
        r = subprocess.run([self.binary, "--system", self.dir] + args, input=stdin.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        check(r.returncode == 0, "%s failed: %s" % (args, r.stderr.decode(errors="replace")))
        return r.stdout.decode()

    def user(self, name):
        return json.loads(self.run(["user", "show", name, "--json"]))

    def start(self, env=None, ssh=False, telnet=True, web=False):
        """Starts the server on free ports, telnet (self.port) and, when
        asked, SSH (self.ssh_port, its host key's self.fingerprint) and the
        web (self.web_port); the other lines off."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.server = subprocess.Popen(
            [self.binary, "--system", self.dir, "serve",
             "--telnet", "127.0.0.1:0" if telnet else "off",
             "--ssh", "127.0.0.1:0" if ssh else "off",
             "--web", "127.0.0.1:0" if web else "off"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        self.port = self.ssh_port = self.web_port = self.fingerprint = None
        lines = []
        while (telnet and self.port is None) or (ssh and self.ssh_port is None) or \
                (web and self.web_port is None):
            line = self.server.stdout.readline().decode()
            if not line:
                raise AssertionError("the server did not start: %r %r" % (lines, self.server.stderr.read(2000)))
            lines.append(line)
            m = re.search(r"(telnet|ssh|web) listening on 127\.0\.0\.1:(\d+)", line)
            if m and m.group(1) == "telnet":
                self.port = int(m.group(2))
            elif m and m.group(1) == "ssh":
                self.ssh_port = int(m.group(2))
            elif m:
                self.web_port = int(m.group(2))
            m = re.search(r"SSH host key ED25519 (SHA256:\S+)", line)
            if m:
                self.fingerprint = m.group(1)
        return self.port

    def caller(self, **kw):
        return TelnetClient(self.port, **kw)

    def stop(self):
        """SIGTERM; the exit status and the seconds it took."""
        started = time.monotonic()
        self.server.send_signal(signal.SIGTERM)
        try:
            status = self.server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
            status = "still running"
        took = time.monotonic() - started
        self.server.stdout.close()
        self.server.stderr.close()
        self.server = None
        return status, took

    def log(self):
        try:
            return open(os.path.join(self.dir, "pelorand.log"), encoding="utf-8").read()
        except FileNotFoundError:
            return ""

    def wait_log(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.log()):
                return
            time.sleep(0.05)
        raise AssertionError("no %r in the log:\n%s" % (pattern, self.log()))

    def cleanup(self):
        if self.server is not None:
            self.server.kill()
            self.server.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def login(c, name, password):
    c.wait_for("Name:")
    c.send(name + "\r")
    c.wait_for("Password:")
    c.send(password + "\r")
    c.wait_for("Your choice")


def register(c, name, password):
    """A new user's name at the prompt, then the registration: the editor
    opens at once."""
    c.send(name + "\r")
    c.wait_for("Register as a new user")
    c.send("y")
    c.wait_for("Choose a password:")
    c.send(password + "\r")
    c.wait_for("The password again:")
    c.send(password + "\r")
    c.wait_for("Your Profile", timeout=15)
    c.settle(0.5)


def check_log(s, patterns):
    log = s.log()
    for pattern in patterns:
        check(re.search(pattern, log), "no %r in the log:\n%s" % (pattern, log))


def open_editor(c):
    c.send("P")
    c.wait_for("Your Profile", timeout=15)
    c.settle(0.5)


def edit_field(c, downs, text):
    """From Alias, `downs` times down the list, Enter, the text, Enter."""
    for _ in range(downs):
        c.send("\x1b[B")
        c.settle(0.15)
    c.send("\r")
    c.settle(0.3)
    c.send(text + "\r")
    c.wait_for(text)
    c.settle(0.3)
    for _ in range(downs):
        c.send("\x1b[A")
        c.settle(0.15)


def leave_editor(c):
    c.send("\x1b")
    c.wait_for("Your choice", timeout=15)


def goodbye(c):
    c.send("G")
    c.wait_for("Goodbye!")
    c.wait_closed()


def stop_cleanly(system):
    status, took = system.stop()
    check(status == 0, "server exit status %r" % (status,))
    check(took < 5.0, "the server took %.1f s to stop" % took)


# ------------------------------------------------------------- scenarios

def scenario_login_menu_goodbye(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "anna berg", "pw-anna")  # names match in any case
        check("[P] Profile editor" in c.text(), c.text())
        c.send("W")
        c.wait_for("Press any key")
        check(re.search(r"1\s+Anna Berg\s+In the main menu", c.text()), c.text())
        c.send(" ")
        c.wait_for("Your choice")
        c.send("p")  # single keys, either case, without Enter
        c.wait_for("Your Profile", timeout=15)
        c.settle(0.5)
        edit_field(c, 1, "Bremen")
        leave_editor(c)
        check(s.user("Anna Berg")["city"] == "Bremen", s.user("Anna Berg"))
        open_editor(c)  # a fresh run each time
        check("Bremen" in c.text(), c.text())
        leave_editor(c)
        check(s.log().count("node 1  Starting Pelorand") == 2, s.log())
        goodbye(c)
        check("Thank you for calling, Anna." in c.text(), c.text())
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+")
        check_log(s, [r"Connect node 1 from 127\.0\.0\.1:\d+", r"node 1  Login Anna Berg from 127\.0\.0\.1",
                      r"node 1  Logoff of Anna Berg after 0 min"])
        check(s.user("Anna Berg")["num_calls"] == 1, s.user("Anna Berg"))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_negotiation(binary):
    s = System(binary, settings={"allow_new_users": "true"})
    try:
        s.start()
        c = s.caller(encoding="utf-8", size=(100, 30), terminal_type="XTERM-TEST")
        c.wait_for("Name:")
        for wanted in [(WILL, ECHO), (WILL, SGA), (WILL, BINARY), (DO, BINARY), (DO, NAWS), (DO, TTYPE)]:
            check(wanted in c.options, "missing %r in %r" % (wanted, c.options))
        check((bytes([TTYPE]), bytes([1])) in c.subnegotiations, c.subnegotiations)
        register(c, "Nina Neu", "nina-1")
        edit_field(c, 1, "Neustadt")
        leave_editor(c)
        goodbye(c)
        u = s.user("Nina Neu")
        check(u["screen_width"] == 100 and u["screen_length"] == 30, u)
        check(u["level"] == 10 and u["user_flags"] & 0x2 and u["city"] == "Neustadt", u)
        log = s.log()
        check(re.search(r"New user Nina Neu from 127\.0\.0\.1", log), log)
        check(re.search(r"Login Nina Neu .*XTERM-TEST 100x30", log), log)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_no_negotiation(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        # Ignores every option and answers no cursor request: a plain terminal.
        c = s.caller(negotiate=False, encoding=None)
        c.wait_data(b"Name: ", timeout=10)
        probe = bytes(c.data).find(b"\x1b[6n")
        check(probe >= 0, c.data)
        login_text = bytes(c.data)[probe + 4:]
        check(b"\x1b" not in login_text, "ANSI codes in a plain login: %r" % login_text)
        c.send(b"Anna Berg\r\n")
        c.wait_data(b"Password: ")
        c.send(b"pw-anna\r\x00")
        c.wait_data(b"Your choice")
        check(b"*******" in bytes(c.data), "the password was not masked")
        check(b"pw-anna" not in bytes(c.data), "the password was echoed")
        c.send(b"G")
        c.wait_closed()
        check(b"Goodbye!" in bytes(c.data), c.data[-200:])
        check(s.user("Anna Berg")["num_calls"] == 1, "no login")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_iac_in_data(binary):
    # Code page 437 byte 255 is the no-break space: typed in the name and
    # the password, and shown back in the goodbye.
    s = System(binary, settings={"charset": '"cp437"'}, users=[("Ivo\u00a0Iac", "p\u00a0w")])
    try:
        s.start()
        c = s.caller(encoding="cp437")
        login(c, "Ivo\u00a0Iac", "p\u00a0w")
        goodbye(c)
        check(b"Ivo\xffIac" in bytes(c.data), "no byte 255 in %r" % bytes(c.data[-300:]))
        check("Thank you for calling, Ivo\u00a0Iac." in c.text(), c.text())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_hostile_random(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        before = s.user("Anna Berg")
        c = s.caller(negotiate=False, encoding=None)
        noise = random.Random(8).randbytes(1 << 20)
        sent = 0
        deadline = time.monotonic() + 20
        while sent < len(noise) and time.monotonic() < deadline and not c.closed:
            chunk = noise[sent:sent + 16384]
            c.send_raw(chunk)
            sent += len(chunk)
            c.pump(0)
        c.close()
        s.wait_log(r"Disconnect node 1 from", timeout=30)
        # The server goes on, and node 1 is free again.
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        a.send("W")
        a.wait_for("Press any key")
        rows = [r for r in a.rows() if re.match(r"\s+\d+\s", r)]
        check(len(rows) == 1 and rows[0].split()[0] == "1", a.text())
        a.send(" ")
        a.wait_for("Your choice")
        goodbye(a)
        after = s.user("Anna Berg")
        check(after["num_calls"] == before["num_calls"] + 1, (before, after))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_silent(binary):
    s = System(binary, settings={"grace_seconds": "3"})
    try:
        s.start()
        c = s.caller(negotiate=False, encoding=None)
        c.wait_closed(timeout=15)
        check(b"The time for the login is up." in bytes(c.data), bytes(c.data))
        s.wait_log(r"Disconnect node 1")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_drop_mid_line(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        c.wait_for("Name:")
        c.send("Anna Be")
        c.settle(0.3)
        c.close()
        s.wait_log(r"Line dropped during the login")
        s.wait_log(r"Disconnect node 1")
        # Dropped in the middle of a field: the city that was confirmed is
        # kept, the state that was being typed is not, and the node is free.
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        edit_field(c, 1, "Bremen")
        c.send("\x1b[B\x1b[B")
        c.settle(0.3)
        c.send("\r")
        c.settle(0.3)
        c.send("Nieders")
        c.wait_for("Nieders")
        c.close()
        s.wait_log(r"Line dropped: Anna Berg")
        s.wait_log(r"Disconnect node 1 .*\n(.*\n)*.*Disconnect node 1")
        u = s.user("Anna Berg")
        check(u["num_calls"] == 1 and u["city"] == "Bremen" and u["state"] == "", u)
        d = s.caller(encoding="utf-8")
        login(d, "Anna Berg", "pw-anna")  # not on line any more
        goodbye(d)
        stop_cleanly(s)
    finally:
        s.cleanup()


def node_pids(server_pid):
    """The node processes a server has forked."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % entry).read()
        except OSError:
            continue
        if int(stat[stat.rfind(")") + 2:].split()[1]) == server_pid:
            pids.append(int(entry))
    return pids


def type_city(c, text):
    """In the editor's main list: down to City, Enter, the text typed and
    not yet confirmed."""
    c.send("\x1b[B")
    c.settle(0.3)
    c.send("\r")
    c.settle(0.3)
    c.send(text)
    c.wait_for(text)
    c.settle(0.3)


def wait_for_more(c, sent, timeout=5.0):
    """True as soon as the caller has more than `sent` bytes of data."""
    deadline = time.monotonic() + timeout
    while len(c.data) == sent and time.monotonic() < deadline:
        c.pump(0.001)
    return len(c.data) > sent


def scenario_killed_after_echo(binary):
    """A confirmed change waits for the store's write lock, which another
    writer holds: nothing of the confirmed screen is sent until the lock is
    free and the change is written; the node killed at the first byte of
    that screen leaves the change in the store for the next call."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        nodes = node_pids(s.server.pid)
        check(len(nodes) == 1, "node processes %r" % nodes)
        type_city(c, "Husum")
        other = sqlite3.connect(os.path.join(s.dir, "users.db"), isolation_level=None, timeout=10)
        other.execute("BEGIN IMMEDIATE")
        sent = len(c.data)
        c.send("\r")
        time.sleep(1.0)
        c.pump(0.2)
        check(len(c.data) == sent, "a screen was sent before the change was written: %r" % bytes(c.data[sent:]))
        other.execute("COMMIT")
        other.close()
        check(wait_for_more(c, sent), "no screen after the lock was released")
        os.kill(nodes[0], signal.SIGKILL)
        c.wait_closed()
        s.wait_log(r"Disconnect node 1")
        check(s.user("Anna Berg")["city"] == "Husum", s.user("Anna Berg"))
        d = s.caller(encoding="utf-8")
        login(d, "Anna Berg", "pw-anna")
        open_editor(d)
        check("Husum" in d.text(), d.text())
        leave_editor(d)
        goodbye(d)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_two_callers(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        b = s.caller(encoding="cp437")
        login(b, "Bert Brandt", "pw-bert")
        b.send("W")
        b.wait_for("Press any key")
        check(re.search(r"1\s+Anna Berg", b.text()) and re.search(r"2\s+Bert Brandt", b.text()), b.text())
        # The same user again, on a third node: refused after the password,
        # naming the node the user is on.
        again = s.caller(encoding="utf-8")
        again.wait_for("Name:")
        again.send("Anna Berg\r")
        again.wait_for("Password:")
        again.send("pw-anna\r")
        again.wait_for("You are on line on node 1 already.")
        again.wait_closed()
        s.wait_log(r"node 3  Login of Anna Berg from 127\.0\.0\.1 refused: on line on node 1")
        check("Bert" not in a.text() and "Anna" not in again.text().replace("Anna Berg\n", ""), a.text())
        b.send(" ")
        b.wait_for("Your choice")
        # Both edit at once, each their own record.
        open_editor(a)
        open_editor(b)
        edit_field(a, 1, "Aachen")
        edit_field(b, 1, "Bonn")
        check("Bonn" not in a.text() and "Aachen" not in b.text(), a.text() + b.text())
        leave_editor(a)
        leave_editor(b)
        goodbye(a)
        goodbye(b)
        ua, ub = s.user("Anna Berg"), s.user("Bert Brandt")
        check(ua["city"] == "Aachen" and ub["city"] == "Bonn", (ua, ub))
        check(ua["num_calls"] == 1 and ub["num_calls"] == 1, "calls")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_failures_per_minute(binary):
    s = System(binary, settings={"failures_per_minute": "2"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        for typed in [("Anna Berg", "guess-one"), ("Nobody Known", "guess-two")]:
            c.wait_for("Name:")
            c.send(typed[0] + "\r")
            c.wait_for("Password:")
            c.send(typed[1] + "\r")
            c.wait_for("Wrong name or password.")
        c.wait_for("Too many failed logins from your address.", timeout=10)
        c.wait_closed()
        d = s.caller(encoding="utf-8")
        d.wait_for("Too many failed logins from your address.")
        d.wait_closed()
        log = s.log()
        check(log.count("Failed login from 127.0.0.1") == 2, log)
        for secret in ["guess-one", "guess-two", "Nobody Known"]:
            check(secret not in log, "%r in the log:\n%s" % (secret, log))
        check(s.user("Anna Berg")["num_calls"] == 0, "a failed login counted a call")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_parallel_guesses(binary):
    """Six connections parked at the Password prompt, their guesses sent at
    once: no more are checked than the failure limit; the rest are turned
    away without a check."""
    s = System(binary, settings={"failures_per_minute": "3", "connections_per_address": "10"},
               users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        callers = [s.caller(encoding="utf-8") for _ in range(6)]
        for c in callers:
            c.wait_for("Name:")
            c.send("Anna Berg\r")
        for c in callers:
            c.wait_for("Password:")
        for i, c in enumerate(callers):
            c.send("guess-%d\r" % i)
        wrong = refused = 0
        for c in callers:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline:
                text = c.text()
                if "Wrong name or password." in text:
                    wrong += 1
                    break
                if "Too many failed logins from your address." in text:
                    refused += 1
                    c.wait_closed()
                    break
                if not c.pump(0.05):
                    break
        log = s.log()
        check(log.count("Failed login from 127.0.0.1") == 3, log)
        check((wrong, refused) == (3, 3), "wrong %d, refused %d\n%s" % (wrong, refused, log))
        check(log.count("Login refused for 127.0.0.1: too many failed logins") == 3, log)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_connections_per_address(binary):
    """Three connections from one address in the login at once; the fourth is
    told so in one line and closed.  Once one of the three has logged in,
    the address has a place again."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        callers = [s.caller(encoding="utf-8") for _ in range(3)]
        for c in callers:
            c.wait_for("Name:")
        fourth = s.caller(encoding="utf-8")
        fourth.wait_for("Too many connections from your address are logging in. "
                        "Please try again later.")
        fourth.wait_closed()
        check("Name:" not in fourth.text(), fourth.text())
        s.wait_log(r"node \d+  Connection from 127\.0\.0\.1 refused: 3 of its connections in "
                   r"the login already")
        login(callers[0], "Anna Berg", "pw-anna")
        fifth = s.caller(encoding="utf-8")
        fifth.wait_for("Name:")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_three_tries(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    three_tries_on(s, lambda: s.caller(encoding="utf-8"))


def three_tries_on(s, new_caller):
    """Three wrong passwords end the call, each logged.  `s` is a system
    with Anna Berg whose server is not started; `new_caller()` calls it."""
    try:
        s.start()
        c = new_caller()
        for i in range(3):
            c.wait_for("Name:")
            c.send("Anna Berg\r")
            c.wait_for("Password:")
            c.send("wrong-%d\r" % i)
            c.settle(0.2)
        c.wait_for("Three wrong tries. Goodbye!", timeout=15)
        c.wait_closed()
        check(s.log().count("Failed login from 127.0.0.1") == 3, s.log())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_inactivity(binary):
    s = System(binary, settings={"inactivity_seconds": "2"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        c.wait_for("No key for 2 seconds: the call ends.", timeout=10)
        c.wait_closed()
        s.wait_log(r"Call ended: Anna Berg")
        s.wait_log(r"Disconnect node 1")
        check(s.user("Anna Berg")["num_calls"] == 1, "the record was not kept")
        # Keys keep a call alive past the inactivity time.
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        for _ in range(8):
            c.send("W")
            c.wait_for("Press any key")
            c.send(" ")
            c.wait_for("Your choice")
            c.settle(0.5)
        check(not c.closed, "a typing caller was cut off")
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_time_used_up(binary):
    """No time left today: told right after the password, never the menu;
    the log says why.  Today's minutes count only from a call today on."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        # A first call today, then the sysop counts the day's 60 minutes
        # (the limit of level 10) as used.
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        s.wait_log(r"Disconnect node 1")
        s.run(["user", "set", "Anna Berg", "minutes_used_today=60"])
        c = s.caller(encoding="utf-8")
        c.wait_for("Name:")
        c.send("Anna Berg\r")
        c.wait_for("Password:")
        c.send("pw-anna\r")
        c.wait_for("Your time for today is used up. Goodbye!", timeout=10)
        c.wait_closed()
        check("Your choice" not in c.text() and "Profile editor" not in c.text(), c.text())
        s.wait_log(r"node 1  Call ended: Anna Berg: no time left today")
        s.wait_log(r"(?s)no time left today.*Disconnect node 1")
        # The sysop gives the day back: the caller is in again.
        s.run(["user", "set", "Anna Berg", "minutes_used_today=0"])
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_hidden_in_who(binary):
    """A hidden caller is left out of the others' who list, not his own;
    the sysop's user list shows everyone on line."""
    s = System(binary, users=[("Anna Berg", "pw-anna", "hidden=yes"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        b = s.caller(encoding="utf-8")
        login(b, "Bert Brandt", "pw-bert")
        for c, sees, not_sees in [(b, [r"2\s+Bert Brandt"], ["Anna"]),
                                  (a, [r"1\s+Anna Berg", r"2\s+Bert Brandt"], [])]:
            c.send("W")
            c.wait_for("Press any key")
            for pattern in sees:
                check(re.search(pattern, c.text()), c.text())
            for name in not_sees:
                check(name not in c.text(), c.text())
            c.send(" ")
            c.wait_for("Your choice")
        listed = s.run(["user", "list"])
        check(re.search(r"Anna Berg .* node 1$", listed, re.M) and
              re.search(r"Bert Brandt .* node 2$", listed, re.M), listed)
        goodbye(a)
        goodbye(b)
        stop_cleanly(s)
    finally:
        s.cleanup()


def refuse_writes(s):
    db = sqlite3.connect(os.path.join(s.dir, "users.db"))
    db.execute("CREATE TRIGGER refuse_writes BEFORE UPDATE ON users"
               " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END")
    db.commit()
    db.close()


def allow_writes(s):
    db = sqlite3.connect(os.path.join(s.dir, "users.db"))
    db.execute("DROP TRIGGER refuse_writes")
    db.commit()
    db.close()


def confirm_city(c, city):
    c.send("\x1b[B")  # Alias -> City
    c.settle(0.15)
    c.send("\r")
    c.settle(0.3)
    c.send("\b" * 30 + city + "\r")


RETRYING = "Your changes cannot be saved right now; the board keeps trying."


def scenario_save_refused_then_taken(binary):
    """The store refuses the City the caller confirms: the caller is told on
    the bottom row that the board keeps trying, and once the store takes it
    the held screen comes, the bottom row as the form has it."""
    s = System(binary, users=[("Anna Berg", "pw-anna", "city=Bergen")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "anna berg", "pw-anna")
        open_editor(c)
        bottom = c.rows()[24]
        refuse_writes(s)
        confirm_city(c, "Bremen")
        c.wait_for(RETRYING)
        check(c.rows()[24] == RETRYING, c.text())
        s.wait_log(r"node 1  Cannot save the record of Anna Berg: \S*/users\.db: cannot save a user: "
                   r"disk I/O error; the screen is held and the save tried again each second")
        c.settle(1.5)
        check(c.rows()[24] == RETRYING, c.text())
        check(s.user("Anna Berg")["city"] == "Bergen", s.user("Anna Berg"))
        allow_writes(s)
        s.wait_log(r"node 1  The record of Anna Berg is saved after \d+ s; the held screen is sent")
        deadline = time.monotonic() + 5
        while RETRYING in c.text() and time.monotonic() < deadline:
            c.pump(0.1)
        check(RETRYING not in c.text(), c.text())
        check(c.rows()[24] == bottom, c.text())
        check(s.user("Anna Berg")["city"] == "Bremen", s.user("Anna Berg"))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_save_refused(binary):
    """The store refuses the City for the whole retry time: the caller is
    told on the bottom row and the call ends, the log says why, the store
    keeps the old City."""
    s = System(binary, settings={"save_retry_seconds": "2"},
               users=[("Anna Berg", "pw-anna", "city=Bergen")])
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "anna berg", "pw-anna")
        open_editor(c)
        refuse_writes(s)
        confirm_city(c, "Bremen")
        c.wait_for(RETRYING)
        message = "Your changes could not be saved. The call ends now."
        c.wait_for(message)
        check(c.rows()[24] == message, c.text())
        c.wait_closed()
        s.wait_log(r"node 1  Cannot save the record of Anna Berg for 2 s: \S*/users\.db: cannot save a user: "
                   r"disk I/O error; the call ends")
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+")
        allow_writes(s)
        check(s.user("Anna Berg")["city"] == "Bergen", s.user("Anna Berg"))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_store_fails(binary):
    """A store damaged, then emptied, while the server runs: callers are told
    the board cannot take calls, the log says why, nothing counts as a failed
    login."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    text = "The board cannot take calls right now. Please call again later."
    db = os.path.join(s.dir, "users.db")
    try:
        s.start()
        # Every page after the first overwritten: the schema reads, the users do not.
        size = os.path.getsize(db)
        with open(db, "r+b") as f:
            f.seek(4096)
            f.write(b"\xee" * (size - 4096))
        c = s.caller(encoding="utf-8")
        c.wait_for("Name:")
        c.send("Anna Berg\r")
        c.wait_for(text)
        c.wait_closed()
        s.wait_log(r"node 1  Cannot read the users: \S*/users\.db: .*database disk image is malformed")

        open(db, "wb").close()
        d = s.caller(negotiate=False, encoding=None)
        d.wait_closed()
        check(text.encode() in bytes(d.data), bytes(d.data))
        s.wait_log(r"Cannot take the call from 127\.0\.0\.1:\d+: \S*/users\.db: holds no user store")
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: the node cannot open the system")
        log = s.log()
        check("Failed login" not in log and "Wrong password" not in log, log)
        check(os.path.getsize(db) == 0, "the emptied store was given tables")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_shutdown(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        b = s.caller(encoding="utf-8")
        b.wait_for("Name:")  # still at the login
        stop_cleanly(s)
        for c in (a, b):
            c.wait_for("The system is going down now. Goodbye!", timeout=5)
            c.wait_closed(timeout=5)
        log = s.log()
        check("Call ended: Anna Berg" in log and "Server stopped" in log, log)
        check(s.user("Anna Berg")["num_calls"] == 1, "the record was not kept")
    finally:
        s.cleanup()


def scenario_nodes_of_a_dead_server(binary):
    """A second server beside a live one leaves its nodes alone and names
    them; a server started after one was SIGKILLed tells the nodes it left
    to stop, and they end their calls as at a shutdown."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    beside = None
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        beside = subprocess.Popen([binary, "--system", s.dir, "serve", "--listen", "127.0.0.1:0", "--ssh", "off",
                                   "--web", "off"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        check(b"listening on" in beside.stdout.readline(), "the second server did not start")
        s.wait_log(r"Node 1 \(process \d+\) is still running, served by another server")
        # Stopped before or after its loop began: either way its going
        # must not end the first server's call.
        beside.send_signal(signal.SIGTERM)
        status = beside.wait(timeout=10)
        check(status in (0, -signal.SIGTERM), "the second server's exit status %r" % status)
        c.send("W")
        c.wait_for("Press any key", timeout=5)  # the call goes on
        c.send(" ")
        c.wait_for("Your choice")

        s.server.kill()
        s.server.wait()
        s.server.stdout.close()
        s.server.stderr.close()
        s.server = None
        s.start()
        s.wait_log(r"Node 1 \(process \d+\), left by a server that is gone, told to stop")
        c.wait_for("The system is going down now. Goodbye!", timeout=10)
        c.wait_closed(timeout=5)
        check(s.user("Anna Berg")["num_calls"] == 1, "the call was not kept")
        d = s.caller(encoding="utf-8")
        login(d, "Anna Berg", "pw-anna")  # node 1 is free again, the user too
        goodbye(d)
        stop_cleanly(s)
    finally:
        if beside is not None and beside.poll() is None:
            beside.kill()
            beside.wait()
        s.cleanup()


def scenario_all_nodes_busy(binary):
    s = System(binary, settings={"nodes": "1"})
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        a.wait_for("Name:")
        b = s.caller(negotiate=False, encoding=None)
        b.wait_closed()
        check(bytes(b.data).count(b"\r\n") == 1 and b"all nodes are busy" in bytes(b.data), bytes(b.data))
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: all nodes busy")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_refusal_storm(binary):
    """Forty connects from one address while the only node is taken: a line a
    second with a count, not a line a connect, and every refusal counted."""
    s = System(binary, settings={"nodes": "1"})
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        a.wait_for("Name:")
        started = time.monotonic()
        callers = [s.caller(negotiate=False, encoding=None) for _ in range(40)]
        for b in callers:
            b.wait_closed()
        took = time.monotonic() - started
        s.wait_log(r"Refused \d+ more connections? from 127\.0\.0\.1: all nodes busy", timeout=5)
        lines = [l for l in s.log().splitlines() if "Refused" in l]
        # One line for each second the storm lasted, and one for the count at its end.
        check(len(lines) <= int(took) + 2, "%.1f s:\n%s" % (took, "\n".join(lines)))
        counted = 0
        for l in lines:
            m = re.search(r"Refused (\d+) more connections? from", l)
            counted += int(m.group(1)) if m else 1
            m = re.search(r"\(and (\d+) more connections? from", l)
            counted += int(m.group(1)) if m else 0
        check(counted == 40, "%d refusals counted:\n%s" % (counted, "\n".join(lines)))
        stop_cleanly(s)
    finally:
        s.cleanup()


def screens_match(binary, charset, size=(80, 25)):
    s = System(binary, settings={"charset": '"%s"' % charset}, users=[("Anna Berg", "pw-anna")])
    screens_match_on(s, lambda: s.caller(encoding=charset, size=size), charset, size)


def screens_match_on(s, new_caller, charset, size=(80, 25)):
    """Every flush's screen, as the caller's emulator shows it, is the
    node's, through the menu, who, the editor with a field typed, the help
    and Esc: the form at the top left of the window, clipped to a smaller
    one, the rest of a larger one blank.  `s` is a system with Anna Berg
    whose server is not started; `new_caller()` calls it with a window of
    `size`."""
    dump_path = os.path.join(s.dir, "screens.jsonl")
    try:
        s.start(env={"PELORAND_SCREEN_DUMP": dump_path})
        c = new_caller()
        if size[0] < 80 or size[1] < 25:
            c.wait_for("This screen needs a window of at least 80 x 25;")
            c.send("\r")
        login(c, "Anna Berg", "pw-anna")
        c.send("W")
        c.wait_for("Press any key")
        c.send(" ")
        c.wait_for("Your choice")
        open_editor(c)
        edit_field(c, 2, "Sachsen")
        for key in ["\x1b[B", "\x1b[B", "\x1b[A", "?"]:
            c.send(key)
            c.settle(0.3)
        c.send("\x1b")
        c.settle(0.5)
        c.send("\x1b")
        c.wait_for("Your choice", timeout=15)
        goodbye(c)
        stop_cleanly(s)
        frames = [json.loads(line) for line in open(dump_path, encoding="utf-8")]
        check(len(frames) >= 5, "only %d flushes" % len(frames))
        compare_frames(bytes(c.data), frames, charset, size)
    finally:
        s.cleanup()


def scenario_screens_match(binary):
    screens_match(binary, "utf-8")


def scenario_screens_match_cp437(binary):
    screens_match(binary, "cp437")


def scenario_screens_match_100x30(binary):
    screens_match(binary, "utf-8", (100, 30))


def scenario_screens_match_132x43(binary):
    screens_match(binary, "cp437", (132, 43))


def scenario_screens_match_80x24(binary):
    screens_match(binary, "utf-8", (80, 24))


def scenario_screens_match_60x25(binary):
    screens_match(binary, "cp437", (60, 25))


def scenario_resize(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    resize_on(s, lambda: s.caller(encoding="utf-8", size=(80, 25)))


def resize_on(s, new_caller):
    """Window-size reports in the middle of a call: each repaints, and every
    screen afterwards is the node's in the new window.  `s` is a system
    with Anna Berg whose server is not started; `new_caller()` calls it
    in UTF-8 with a window of 80 x 25."""
    dump_path = os.path.join(s.dir, "screens.jsonl")
    try:
        s.start(env={"PELORAND_SCREEN_DUMP": dump_path})
        c = new_caller()
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        # Larger in the editor: the form stays at the top left.
        c.resize(100, 30)
        c.settle(0.5)
        edit_field(c, 1, "Lund")
        leave_editor(c)
        c.settle(0.3)
        # Smaller at the menu, where nothing moves while the report travels:
        # the repaint comes at once.
        at = c.resize(60, 25)
        c.settle(0.5)
        check(len(c.data) > at, "no repaint after the resize")
        open_editor(c)
        edit_field(c, 2, "Skane")
        leave_editor(c)
        c.settle(0.3)
        c.resize(132, 43)
        c.settle(0.5)
        goodbye(c)
        stop_cleanly(s)
        frames = [json.loads(line) for line in open(dump_path, encoding="utf-8")]
        compare_frames(bytes(c.data), frames, "utf-8", (80, 25), c.resizes)
        u = s.user("Anna Berg")
        check(u["city"] == "Lund" and u["state"] == "Skane", u)
    finally:
        s.cleanup()


def scenario_small_window_made_larger(binary):
    """A caller told of a small window makes it larger and goes on at once."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(encoding="utf-8", size=(70, 20))
        c.wait_for("yours is 70 x 20.")
        c.wait_for("press Enter to go on anyway.")
        c.resize(80, 25)
        c.wait_for("Name:")
        check("This screen needs" not in c.text(), c.text())
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


# Code page 437 as a BBS terminal shows it: the glyphs of bytes 1 to 31 and
# 127, except the bytes it takes as controls.
CP437_LOW = "\u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c" \
            "\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc"
TERMINAL_CONTROLS = {7, 8, 10, 12, 13, 27}
# Cells the encoder sends as their nearest printable character.
SENT_AS_NEAREST = {CP437_LOW[b - 1] for b in (7, 8, 10, 12, 13, 22, 25, 27)}


def decode_cp437_terminal(data):
    out = []
    for b in data:
        if b in TERMINAL_CONTROLS or b == 0:
            out.append(chr(b))
        elif b < 32:
            out.append(CP437_LOW[b - 1])
        elif b == 127:
            out.append("\u2302")
        else:
            out.append(bytes([b]).decode("cp437"))
    return "".join(out)


def compare_frames(data, frames, charset="utf-8", size=(80, 25), resizes=()):
    """Feeds the caller's data to an emulator of the window's size, resized
    where the caller's window was (`resizes`: data offset and new size), and
    checks at each frame's offset that it shows the node's screen: the
    form's cells inside the window, a blank on black outside the form, the
    cursor inside the window."""
    cols, rows = size
    screen = pyte.Screen(cols, rows)
    stream = pyte.Stream(screen)
    import codecs
    if charset == "utf-8":
        decoder = codecs.getincrementaldecoder("utf-8")("replace")
    else:
        class Cp437Terminal:
            def decode(self, chunk):
                return decode_cp437_terminal(chunk)
        decoder = Cp437Terminal()
    pending = list(resizes)
    fed = 0
    for n, frame in enumerate(frames):
        offset = frame["offset"]
        check(offset <= len(data), "frame %d beyond the data (%d > %d)" % (n, offset, len(data)))
        while pending and pending[0][0] < offset:
            at, (cols, rows) = pending.pop(0)
            stream.feed(decoder.decode(data[fed:at]))
            fed = at
            screen.resize(rows, cols)
        stream.feed(decoder.decode(data[fed:offset]))
        fed = offset
        form_cols, form_rows = min(cols, 80), min(rows, 25)
        for y in range(rows):
            for x in range(cols):
                ch = screen.buffer[y][x]
                got_char = ch.data if ch.data else " "
                if x >= form_cols or y >= form_rows:
                    if got_char != " " or pc_attribute(ch) >> 4 != 0:
                        raise AssertionError("flush %d, column %d row %d outside the form: %r colour %d\n%s"
                                             % (n, x + 1, y + 1, got_char, pc_attribute(ch),
                                                "\n".join(screen.display)))
                    continue
                want = frame["rows"][y][x]
                attr = frame["attrs"][y][x] & 0x7F  # pyte keeps no blink
                if want == "\u0000":
                    want = " "
                if charset != "utf-8" and want in SENT_AS_NEAREST:
                    want = got_char  # a glyph this terminal would take as a control
                if got_char != want or (pc_attribute(ch) != attr and not (want == " " and attr >> 4 == pc_attribute(ch) >> 4)):
                    raise AssertionError(
                        "flush %d, column %d row %d: caller sees %r colour %d, node has %r colour %d\n%s"
                        % (n, x + 1, y + 1, got_char, pc_attribute(ch), want, attr,
                           "\n".join(screen.display)))
        cur = (screen.cursor.x + 1, screen.cursor.y + 1)
        node = (min(frame["cursor"][0], form_cols), min(frame["cursor"][1], form_rows))
        check(cur == node, "flush %d: cursor %r, node's %r" % (n, cur, node))


def scenario_expect_telnet(binary):
    """Debian's telnet client, driven by expect, for one whole session."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        r = subprocess.run(["expect", os.path.join(HERE, "telnet_session.exp"), str(s.port)],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0, "expect failed (%d):\n%s" % (r.returncode, out[-3000:]))
        s.wait_log(r"Logoff of Anna Berg")
        u = s.user("Anna Berg")
        check(u["num_calls"] == 1 and u["city"] == "Kiel", u)
        stop_cleanly(s)
    finally:
        s.cleanup()


def run_scenarios(scenarios_globals):
    """The command line of a scenario script: BINARY SCENARIO, each
    scenario_NAME of the script's globals one; "ok" when it held."""
    import faulthandler
    faulthandler.dump_traceback_later(int(os.environ.get("SCENARIO_TRACE_AFTER", "0")) or 100000)
    scenarios = {name[len("scenario_"):]: fn for name, fn in scenarios_globals.items()
                 if name.startswith("scenario_")}
    if len(sys.argv) != 3 or sys.argv[2] not in scenarios:
        print("usage: %s BINARY {%s}" % (os.path.basename(sys.argv[0]), ",".join(sorted(scenarios))))
        sys.exit(2)
    scenarios[sys.argv[2]](sys.argv[1])
    print("ok")


if __name__ == "__main__":
    run_scenarios(globals())

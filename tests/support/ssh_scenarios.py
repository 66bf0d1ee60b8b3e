#!/usr/bin/python3
"""Callers of `pelorand serve` over SSH, with Debian's OpenSSH client on a
pseudo-terminal, one scenario per call:

    ssh_scenarios.py BINARY SCENARIO

Each scenario makes a system directory of its own, starts the server with
SSH (and telnet off unless it needs it) on free ports of 127.0.0.1, plays
its callers, stops the server and checks what the callers saw, the log
and the store.  Passwords reach the client through sshpass's environment
or are typed at its prompt by expect, never on a command line; afterwards
no file of the system, no line of the log and no process's command line
holds one.  Exit status 0 when everything held; the failing check is
printed otherwise.
"""

import glob
import json
import os
import re
import sqlite3
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import (HERE, System, check, edit_field, leave_editor,  # noqa: E402
                              terminal_settings_kept_on,
                              run_scenarios, stop_cleanly, silent_connection)
from ssh_client import SshClient, ssh_command  # noqa: E402
from telnet_client import pc_attribute  # noqa: E402

PASSWORDS = ["pw-anna", "pw-bert", "guess-one", "guess-two", "guess-three"]


class SshSystem(System):
    """A system served over SSH; the test's known_hosts in its directory."""

    def __init__(self, binary, settings=None, users=()):
        super().__init__(binary, settings=settings, users=users)
        self.known_hosts = os.path.join(self.dir, "test_known_hosts")
        self.processes_seen = []

    def start_ssh(self, env=None):
        self.start(env=env, ssh=True, telnet=False)
        return self.ssh_port

    def add_anna_key(self):
        """A new ed25519 key of Anna Berg's, added to the store; its file."""
        key = os.path.join(self.dir, "anna_key")
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "anna", "-f", key],
                       check=True)
        self.run(["user", "key", "add", "Anna Berg", key + ".pub"])
        return key

    def client(self, user, password=None, key=None, options=(), size=(80, 25), command=None):
        argv = ssh_command(self.ssh_port, user, self.known_hosts, options=options, key=key,
                           password=password, command=command)
        c = SshClient(argv, password=password, size=size)
        self.note_processes()
        return c

    def password_hash(self, name):
        """The stored hash, read as the store keeps it."""
        db = sqlite3.connect(os.path.join(self.dir, "users.db"))
        try:
            return db.execute("SELECT password_hash FROM users WHERE name = ?", (name,)).fetchone()
        finally:
            db.close()

    def note_processes(self):
        """Every process's command line now, for the check at the end."""
        for path in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                self.processes_seen.append(open(path, "rb").read().replace(b"\0", b" "))
            except OSError:
                pass

    def check_no_password_anywhere(self):
        for path in glob.glob(os.path.join(self.dir, "**"), recursive=True):
            if not os.path.isfile(path):
                continue
            data = open(path, "rb").read()
            for secret in PASSWORDS:
                check(secret.encode() not in data, "%r in %s" % (secret, path))
        self.note_processes()
        for line in self.processes_seen:
            for secret in PASSWORDS:
                check(secret.encode() not in line, "%r in a command line: %r" % (secret, line))


def menu(c):
    c.wait_for("Your choice", timeout=20)


def goodbye(c):
    c.send("G")
    c.wait_for("Goodbye!")
    status = c.wait_closed()
    check(status == 0, "ssh exit status %r after the goodbye" % (status,))


# ------------------------------------------------------------- scenarios

def scenario_password_login_edit(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        check("[P] Profile editor" in c.text(), c.text())
        c.send("P")
        c.wait_for("Your Profile", timeout=15)
        c.settle(0.5)
        edit_field(c, 1, "Bremen")
        leave_editor(c)
        goodbye(c)
        check(s.user("Anna Berg")["city"] == "Bremen", s.user("Anna Berg"))
        check(s.user("Anna Berg")["num_calls"] == 1, s.user("Anna Berg"))
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+")
        log = s.log()
        for pattern in [r"Connect node 1 from 127\.0\.0\.1:\d+ over ssh",
                        r"node 1  Login Anna Berg from 127\.0\.0\.1 \(ANSI, UTF-8, xterm 80x25\)",
                        r"node 1  Logoff of Anna Berg"]:
            check(re.search(pattern, log), "no %r in the log:\n%s" % (pattern, log))
        # A blank in a name may be typed as '_'.
        c = s.client("anna_berg", password="pw-anna")
        menu(c)
        goodbye(c)
        stop_cleanly(s)
        s.check_no_password_anywhere()
    finally:
        s.cleanup()


def scenario_terminal_settings_kept(binary):
    """Menu entry T over SSH: code page 437 chosen, tried on the test pattern
    and kept; the next call's form comes in code page 437, the log naming
    the choice."""
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()

        def call():
            c = s.client("Anna Berg", password="pw-anna")
            menu(c)
            return c

        terminal_settings_kept_on(s, call, goodbye, "wait_output")
    finally:
        s.cleanup()


def scenario_key_login(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        key = s.add_anna_key()
        s.start_ssh()
        c = s.client("Anna Berg", key=key)
        menu(c)
        goodbye(c)
        log = s.log()
        check("Login Anna Berg from 127.0.0.1" in log, log)
        check("Failed login" not in log, log)
        # Without the key in the store, the same key gets nowhere.
        s.run(["user", "key", "remove", "Anna Berg", "1"])
        c = s.client("Anna Berg", key=key, options=["BatchMode=yes"])
        check(c.wait_closed() == 255, "a removed key got in:\n" + c.output())
        stop_cleanly(s)
        s.check_no_password_anywhere()
    finally:
        s.cleanup()


def scenario_three_wrong_passwords(binary):
    """Typed at OpenSSH's prompt by expect."""
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        argv = ssh_command(s.ssh_port, "Anna Berg", s.known_hosts)
        r = subprocess.run(["expect", os.path.join(HERE, "ssh_wrong_passwords.exp")] + argv,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0, "expect failed (%d):\n%s" % (r.returncode, out[-3000:]))
        s.wait_log(r"try 3 of 3")
        log = s.log()
        # Each failure names the account tried; nothing typed reaches the log.
        check(log.count('Failed login from 127.0.0.1 for "Anna Berg"') == 3, log)
        calls = log[log.index("Listening on"):]
        for secret in ["guess-"]:
            check(secret not in calls, "%r in the log:\n%s" % (secret, log))
        check(s.user("Anna Berg")["num_calls"] == 0, "a failed login counted a call")
        stop_cleanly(s)
        s.check_no_password_anywhere()
    finally:
        s.cleanup()


def scenario_host_key_kept(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        check(s.fingerprint and s.fingerprint.startswith("SHA256:"), "no fingerprint: %r" % s.fingerprint)
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        goodbye(c)
        stop_cleanly(s)
        first = s.fingerprint
        # The client learnt the key; after a restart (another port) it must
        # still match, with no new key accepted.
        s.start_ssh()
        check(s.fingerprint == first, "the fingerprint changed: %s, then %s" % (first, s.fingerprint))
        c = s.client("Anna Berg", password="pw-anna", options=["StrictHostKeyChecking=yes"])
        menu(c)
        goodbye(c)
        shown = subprocess.run(["ssh-keygen", "-l", "-E", "sha256", "-f", s.known_hosts],
                               stdout=subprocess.PIPE, check=True).stdout.decode()
        check(first in shown and shown.count("SHA256:") == 1, shown)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_who_names_the_line(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        nodes = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not (nodes and nodes[0]["user"]):
            nodes = json.loads(s.run(["who", "--json"]))
            time.sleep(0.1)
        check(len(nodes) == 1, nodes)
        got = (nodes[0]["line"], nodes[0]["peer"], nodes[0]["user"])
        check(got == ("ssh", "127.0.0.1", "Anna Berg"), nodes)
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_second_login_refused(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        a = s.client("Anna Berg", password="pw-anna")
        menu(a)
        b = s.client("Anna Berg", password="pw-anna")
        b.wait_for("You are on line on node 1 already. Goodbye!")
        b.wait_closed()
        s.wait_log(r"Login of Anna Berg from 127\.0\.0\.1 refused: on line on node 1")
        goodbye(a)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_sftp_refused(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        argv = ["/usr/bin/sshpass", "-e", "/usr/bin/sftp", "-F", "/dev/null", "-P", str(s.ssh_port),
                "-o", "UserKnownHostsFile=" + s.known_hosts, "-o", "HostKeyAlias=pelorand-test",
                "-o", "StrictHostKeyChecking=accept-new", "-o", "IdentityAgent=none",
                "-o", "IdentitiesOnly=yes", "Anna Berg@127.0.0.1"]
        c = SshClient(argv, password="pw-anna")
        status = c.wait_closed()
        check(status != 0, "sftp ended with 0")
        check("offers an interactive session only" in c.output(), c.output())
        c = s.client("Anna Berg", password="pw-anna", command="ls")
        check(c.wait_closed() != 0, "a command ran")
        check("offers an interactive session only" in c.output(), c.output())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_old_algorithms_refused(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        for option, complaint in [("KexAlgorithms=diffie-hellman-group14-sha1", "no matching key exchange"),
                                  ("Ciphers=aes128-cbc", "no matching cipher"),
                                  ("HostKeyAlgorithms=ssh-rsa", "no matching host key type")]:
            c = s.client("Anna Berg", password="pw-anna", options=["LogLevel=INFO", option])
            check(c.wait_closed() == 255, "%s connected:\n%s" % (option, c.output()))
            check(complaint in c.output(), "%s: %s" % (option, c.output()))
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_new_user(binary):
    s = SshSystem(binary, settings={"allow_new_users": "true"})
    try:
        s.start_ssh()
        c = s.client("new", options=["BatchMode=yes"])
        c.wait_for("Name:")
        c.send("new\r")
        c.wait_for("kept for registering")
        c.wait_for("Name:")
        c.send("Cora Neu\r")
        c.wait_for("Register as a new user (Y/N)?")
        c.send("y")
        c.wait_for("Choose a password:")
        c.send("pw-cora\r")
        c.wait_for("The password again:")
        c.send("pw-cora\r")
        c.wait_for("Your Profile", timeout=15)
        c.settle(0.5)
        leave_editor(c)
        goodbye(c)
        check(s.user("Cora Neu")["screen_width"] == 80, s.user("Cora Neu"))
        s.wait_log(r"New user Cora Neu from 127\.0\.0\.1")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_shutdown(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        a = s.client("Anna Berg", password="pw-anna")
        menu(a)
        stop_cleanly(s)
        a.wait_for("The system is going down now. Goodbye!", timeout=5)
        a.wait_closed(timeout=5)
        log = s.log()
        check("Call ended: Anna Berg" in log and "Server stopped" in log, log)
        check(s.user("Anna Berg")["num_calls"] == 1, "the record was not kept")
    finally:
        s.cleanup()


def scenario_dropped(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        a = s.client("Anna Berg", password="pw-anna")
        menu(a)
        a.kill()
        s.wait_log(r"Line dropped: Anna Berg")
        s.wait_log(r"Disconnect node 1")
        check(s.user("Anna Berg")["num_calls"] == 1, "the record was not kept")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_key_login_cannot_change_the_password(binary):
    """A caller in by key typed no password of ours: the editor's box takes
    no old password, not even the right one, nor an empty one, and the menu
    says to log in with the password to change it; that login still works."""
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        key = s.add_anna_key()
        s.start_ssh()
        hash_before = s.password_hash("Anna Berg")
        for old in ["pw-anna", ""]:
            c = s.client("Anna Berg", key=key)
            menu(c)
            check("log in with the password" in c.text(), c.text())
            c.send("P")
            c.wait_for("Your Profile", timeout=15)
            c.settle(0.5)
            for _ in range(8):  # from Alias down to the password
                c.send("\x1b[B")
            c.send("\r")
            c.wait_for("OLD", timeout=10)
            c.settle(0.3)
            c.send(old + "\r")
            c.wait_for("Wrong Passwort entered", timeout=10)
            c.send("\r")
            c.settle(0.3)
            leave_editor(c)
            check("log in with the password" in c.text(), "not said after the editor:\n" + c.text())
            goodbye(c)
        check(s.password_hash("Anna Berg") == hash_before, "the password changed")
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        check("log in with the password" not in c.text(), c.text())
        goodbye(c)
        stop_cleanly(s)
        s.check_no_password_anywhere()
    finally:
        s.cleanup()


def scenario_a_session_without_a_shell_holds_no_node(binary):
    """`ssh -N`, in by key and never asking for a shell: no node while it
    lasts, `who` lists it apart among the connections still logging in, and
    login_seconds ends it; a caller meanwhile gets node 1."""
    s = SshSystem(binary, settings={"login_seconds": "4"}, users=[("Anna Berg", "pw-anna")])
    try:
        key = s.add_anna_key()
        s.start_ssh()
        started = time.monotonic()
        argv = ssh_command(s.ssh_port, "Anna Berg", s.known_hosts, key=key,
                           options=["BatchMode=yes"])
        argv.insert(1, "-N")
        quiet = SshClient(argv)
        deadline = time.monotonic() + 10
        while True:
            who = s.run(["who"])
            if "Logging in, no node yet" in who:
                break
            check(time.monotonic() < deadline, "not listed as logging in:\n" + who)
            time.sleep(0.1)
        check("Nobody is on line." in who, who)
        check(re.search(r"ssh +127\.0\.0\.1:\d+ +\d\d:\d\d:\d\d", who), who)
        check(json.loads(s.run(["who", "--json"])) == [], "a node in the JSON")
        status = quiet.wait_closed(timeout=20)
        took = time.monotonic() - started
        check(status == 255, "ssh -N exit status %r" % (status,))
        check(took >= 3, "closed after %.1f s, before login_seconds" % took)
        check("Logging in" not in s.run(["who"]), s.run(["who"]))
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        goodbye(c)
        check(re.search(r"Connect node 1 from 127\.0\.0\.1:\d+ over ssh", s.log()), s.log())
        stop_cleanly(s)
    finally:
        s.cleanup()


def edit_city(c, city):
    menu(c)
    c.send("P")
    c.wait_for("Your Profile", timeout=15)
    c.settle(0.5)
    edit_field(c, 1, city)
    leave_editor(c)
    goodbye(c)


def scenario_silent_connections_hold_no_node(binary):
    """Eight TCP connections that send nothing, on a board of eight nodes,
    hold no node: a caller from another address gets node 1, logs in and
    edits; each silent one ends at login_seconds, logged without a node."""
    s = SshSystem(binary, settings={"connections_per_address": "10", "login_seconds": "3"},
                  users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        silent = [silent_connection(s.ssh_port) for _ in range(8)]
        c = s.client("Anna Berg", password="pw-anna", options=["BindAddress=127.0.0.2"])
        edit_city(c, "Husum")
        check(s.user("Anna Berg")["city"] == "Husum", s.user("Anna Berg"))
        deadline = time.monotonic() + 20
        while s.log().count("node -  No SSH connection with 127.0.0.1:") < 8:
            check(time.monotonic() < deadline, "the silent ones did not end:\n" + s.log())
            time.sleep(0.1)
        log = s.log()
        check(re.search(r"Connect node 1 from 127\.0\.0\.2:\d+ over ssh", log), log)
        check(re.search(r"node 1  Login Anna Berg from 127\.0\.0\.2", log), log)
        check(not re.search(r"Connect node \d+ from 127\.0\.0\.1", log), log)
        for sock in silent:
            sock.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_over_the_cap_at_the_connect(binary):
    """An address that holds its three places in the login: its fourth
    connection is closed before the key exchange, with the server's
    refusal in the log, while another address gets in."""
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start_ssh()
        silent = [silent_connection(s.ssh_port) for _ in range(3)]
        time.sleep(0.3)  # the three are the server's
        c = s.client("Anna Berg", password="pw-anna")
        check(c.wait_closed() == 255, "a fourth connection was served:\n" + c.output())
        s.wait_log(r"system  Refused 127\.0\.0\.1:\d+: 3 of its connections in the login "
                   r"already")
        c = s.client("Anna Berg", password="pw-anna", options=["BindAddress=127.0.0.2"])
        menu(c)
        goodbye(c)
        for sock in silent:
            sock.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_all_nodes_busy_after_authentication(binary):
    """With the only node taken, a caller is authenticated first (a wrong
    password is a failed login, logged without a node) and then reads that
    every node is busy in the channel."""
    s = SshSystem(binary, settings={"nodes": "1"},
                  users=[("Anna Berg", "pw-anna"), ("Bert Kurz", "pw-bert")])
    try:
        s.start_ssh()
        a = s.client("Anna Berg", password="pw-anna")
        menu(a)
        b = s.client("Bert Kurz", password="pw-bert")
        b.wait_for("Sorry, all nodes are busy. Please call again later.")
        b.wait_closed()
        s.wait_log(r"system  Refused 127\.0\.0\.1:\d+: all nodes busy")
        wrong = s.client("Bert Kurz", password="guess-one",
                         options=["NumberOfPasswordPrompts=1"])
        wrong.wait_closed()
        s.wait_log(r"node -  Failed login from 127\.0\.0\.1")
        goodbye(a)
        stop_cleanly(s)
    finally:
        s.cleanup()


def last_frame(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    return json.loads(lines[-1]) if lines else None


def check_window(c, dump):
    """The caller's window shows the node's screen at its top left, clipped
    to the window, and nothing beside or below it."""
    for _ in range(5):
        c.settle(0.8)
        frame = last_frame(dump)
        if frame and frame["offset"] == len(c.data):
            break
    check(frame and frame["offset"] == len(c.data),
          "the last screen sent ends at %r, the caller has %d bytes" % (frame and frame["offset"], len(c.data)))
    columns, rows = c.size
    for y in range(rows):
        for x in range(columns):
            cell = c.screen.buffer[y][x]
            got = cell.data or " "
            if y < 25 and x < 80:
                want = frame["rows"][y][x]
                want = " " if want == "\u0000" else want
                attr = frame["attrs"][y][x] & 0x7F  # pyte keeps no blink
                same_colour = pc_attribute(cell) == attr or (want == " " and attr >> 4 == pc_attribute(cell) >> 4)
                if got != want or not same_colour:
                    raise AssertionError("%dx%d, column %d row %d: caller sees %r colour %d, node has %r colour %d\n%s"
                                         % (columns, rows, x + 1, y + 1, got, pc_attribute(cell), want, attr,
                                            "\n".join(c.screen.display)))
            else:
                check(got == " ", "%dx%d: %r beside the form at column %d row %d" % (columns, rows, got, x + 1, y + 1))


def scenario_window_change(binary):
    s = SshSystem(binary, users=[("Anna Berg", "pw-anna")])
    dump = os.path.join(s.dir, "screens.jsonl")
    try:
        s.start_ssh(env={"PELORAND_SCREEN_DUMP": dump})
        c = s.client("Anna Berg", password="pw-anna")
        menu(c)
        c.send("P")
        c.wait_for("Your Profile", timeout=15)
        check_window(c, dump)
        for columns, rows in [(100, 30), (60, 20), (80, 25)]:
            before = len(c.data)
            c.resize(columns, rows)
            c.settle(0.8)
            check(len(c.data) > before, "nothing sent after the window became %dx%d" % (columns, rows))
            check_window(c, dump)
        leave_editor(c)
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Serve")

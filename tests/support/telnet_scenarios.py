#!/usr/bin/python3
"""Callers of `pelorand serve` on loopback, one scenario per call:

    telnet_scenarios.py BINARY SCENARIO

Each scenario makes a system directory of its own, starts the server on a
free port of 127.0.0.1, plays its callers, stops the server with SIGTERM
and checks what the callers saw, the log and the store.  Exit status 0 when
everything held; the failing check is printed otherwise.
"""

import os
import random
import re
import signal
import sqlite3
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import (HERE, System, calls_in_log, check, check_log, edit_field,  # noqa: E402
                              goodbye, leave_editor, login, node_pids, open_editor, register, resize_on,
                              run_scenarios, in_group, screens_match_on, stop_cleanly,
                              three_tries_on, type_city, wait_for_more, silent_connection,
                              closed_without_a_byte, refusals, terminal_settings_kept_on)
from pty_session import PtySession  # noqa: E402
from telnet_client import DO, WILL, TTYPE, NAWS, ECHO, SGA, BINARY  # noqa: E402

# Callers' windows of other sizes than the form's, and windows resized.
windows = in_group("Windows")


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


def scenario_terminal_settings_kept(binary):
    """Menu entry T over telnet: code page 437 chosen by a caller whose client
    answers the probe as UTF-8, kept with Y; the next call gets the form in
    code page 437 from the login on, and the log names the choice."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()

        def call():
            c = s.caller(encoding="utf-8")
            login(c, "Anna Berg", "pw-anna")
            return c

        terminal_settings_kept_on(s, call, goodbye, "wait_for")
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
    s = System(binary, settings={"charset": '"cp437"', "min_password_length": "1"},
               users=[("Ivo\u00a0Iac", "p\u00a0w")])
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
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+ \(ended in the login\)")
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


def scenario_failures_per_name(binary):
    """Wrong passwords for one name from several addresses add up: past
    failures_per_name_per_hour even the right one reads as wrong, other
    names go on, `user unlock` lets the name in again and its owner is told
    how many tries failed."""
    s = System(binary, settings={"failures_per_name_per_hour": "4"},
               users=[("Anna Berg", "pw-anna"), ("Bert Cole", "pw-bert")])
    try:
        s.start()
        for source in ["127.0.0.2", "127.0.0.3"]:
            c = s.caller(encoding="utf-8", source=source)
            for guess in ["guess-one", "guess-two"]:
                c.wait_for("Name:")
                c.send("Anna Berg\r")
                c.wait_for("Password:")
                c.send(guess + "\r")
                c.wait_for("Wrong name or password.")
            c.close()
        s.wait_log(r'Failed login from 127\.0\.0\.3 for "Anna Berg" \(try 2 of 3\)')
        # The right password from an address that never failed: the same
        # answer as a wrong one.
        c = s.caller(encoding="utf-8", source="127.0.0.4")
        c.wait_for("Name:")
        c.send("Anna Berg\r")
        c.wait_for("Password:")
        c.send("pw-anna\r")
        c.wait_for("Wrong name or password.")
        c.wait_for("Name:")
        login_rest = c.data.count(b"Wrong name or password.")
        check(login_rest == 1, c.data)
        # Another name is not locked with it.
        c.send("Bert Cole\r")
        c.wait_for("Password:")
        c.send("pw-bert\r")
        c.wait_for("Your choice")
        goodbye(c)
        check_log(s, [r"Password login for Anna Berg from 127\.0\.0\.4 refused: too many failed"
                      r" logins for the name",
                      r"Login Bert Cole from 127\.0\.0\.4 "])
        check(s.user("Anna Berg")["num_calls"] == 0, "the locked name got in")
        s.run(["user", "unlock", "Anna Berg"])
        c = s.caller(encoding="utf-8", source="127.0.0.5")
        login(c, "Anna Berg", "pw-anna")
        check(b"4 failed tries since your last call" in bytes(c.data), bytes(c.data))
        goodbye(c)
        check_log(s, [r"User Anna Berg unlocked", r"Login Anna Berg from 127\.0\.0\.5 "])
        # Told once.
        c = s.caller(encoding="utf-8", source="127.0.0.5")
        login(c, "Anna Berg", "pw-anna")
        check(b"failed tries" not in bytes(c.data), bytes(c.data))
        goodbye(c)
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
    closed at the connect, before a byte is sent and before any node, with
    the server's refusal in the log.  Once one of the three has logged in,
    the address has a place again."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        callers = [s.caller(encoding="utf-8") for _ in range(3)]
        for c in callers:
            c.wait_for("Name:")
        fourth = silent_connection(s.port)
        check(closed_without_a_byte(fourth), "the fourth connection was served")
        s.wait_log(r"system  Refused 127\.0\.0\.1:\d+: 3 of its connections in the login "
                   r"already")
        check("Connect node 4" not in s.log(), s.log())
        login(callers[0], "Anna Berg", "pw-anna")
        fifth = s.caller(encoding="utf-8")
        fifth.wait_for("Name:")
        stop_cleanly(s)
    finally:
        s.cleanup()


class DebianTelnet(PtySession):
    """Debian's telnet client on a terminal, calling system `s` from the
    address `source`; closed when the program ends (the server hung up)."""

    def __init__(self, s, source):
        super().__init__(["telnet", "-b", source, "127.0.0.1", str(s.port)], name="telnet")

    def wait_closed(self, timeout=10.0):
        return self.wait_exit(timeout)


def telnet_from(s, source):
    return DebianTelnet(s, source)


def scenario_silent_and_reconnecting_from_one_address(binary):
    """Three silent connections and a reconnect loop from one address hold
    no more than that address's places: a caller from another address gets
    a node, logs in and edits, and the loop's connections over the cap are
    closed at the connect with the refusal in the log."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        silent = [silent_connection(s.port) for _ in range(3)]
        stop = threading.Event()
        loops = [0]

        def reconnect():
            while not stop.is_set():
                try:
                    silent_connection(s.port).close()
                    loops[0] += 1
                except OSError:
                    pass

        looping = threading.Thread(target=reconnect)
        looping.start()
        try:
            c = telnet_from(s, "127.0.0.2")
            login(c, "Anna Berg", "pw-anna")
            open_editor(c)
            edit_field(c, 1, "Flensburg")
            leave_editor(c)
            goodbye(c)
        finally:
            stop.set()
            looping.join()
        check(s.user("Anna Berg")["city"] == "Flensburg", s.user("Anna Berg"))
        s.wait_log(r"Logoff of Anna Berg")
        log = s.log()
        check(re.search(r"Login Anna Berg from 127\.0\.0\.2", log), log)
        check("all nodes busy" not in log, log)
        lines, counted = refusals(log, "3 of its connections in the login already")
        check(loops[0] > 0 and counted > 0, "%d loops:\n%s" % (loops[0], log))
        for sock in silent:
            sock.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_over_the_cap_throttled(binary):
    """Thirty connects from an address that holds its three places: each
    closed at the connect without a byte, a log line a second with a count,
    every refusal counted."""
    s = System(binary)
    try:
        s.start()
        held = [silent_connection(s.port) for _ in range(3)]
        # The three are the server's before the storm begins.
        time.sleep(0.3)
        started = time.monotonic()
        for _ in range(30):
            sock = silent_connection(s.port)
            check(closed_without_a_byte(sock), "a connection over the cap was served")
            sock.close()
        took = time.monotonic() - started
        reason = "3 of its connections in the login already"
        s.wait_log(r"Refused \d+ more connections? from 127\.0\.0\.1: " + reason, timeout=5)
        lines, counted = refusals(s.log(), reason)
        check(len(lines) <= int(took) + 2, "%.1f s:\n%s" % (took, "\n".join(lines)))
        check(counted == 30, "%d refusals counted:\n%s" % (counted, "\n".join(lines)))
        for sock in held:
            sock.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_logins_at_once(binary):
    """With logins_at_once reached by two addresses, a third address is
    closed at the connect; once a connection is gone, it gets in."""
    s = System(binary, settings={"logins_at_once": "2"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        first = silent_connection(s.port, "127.0.0.1")
        second = silent_connection(s.port, "127.0.0.2")
        time.sleep(0.3)
        third = silent_connection(s.port, "127.0.0.3")
        check(closed_without_a_byte(third), "a connection over logins_at_once was served")
        s.wait_log(r"system  Refused 127\.0\.0\.3:\d+: 2 connections in the login already")
        first.close()
        # Its place is free once the server has seen its process end.
        s.wait_log(r"Disconnect node \d+ from 127\.0\.0\.1:")
        c = telnet_from(s, "127.0.0.3")
        c.wait_for("Name:")
        c.send("Anna Berg\r")
        c.wait_for("Password:")
        c.send("pw-anna\r")
        c.wait_for("Your choice")
        goodbye(c)
        second.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_three_tries(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    three_tries_on(s, lambda: s.caller(encoding="utf-8"))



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


def scenario_store_changed_under_the_editor(binary):
    """users.db emptied in place (the inode kept) or its pages overwritten
    while a caller is in the editor: the next confirm is held and the caller
    told, the log says why, the call ends after the retry time, and the file
    is left as it was made: no page of the node's log is written into it."""
    def emptied(db):
        open(db, "r+b").truncate(0)  # `: > users.db`

    def damaged(db):
        size = os.path.getsize(db)
        with open(db, "r+b") as f:
            f.seek(4096)
            f.write(b"\xee" * (size - 4096))

    cases = [
        (emptied, r"not the store that was opened: the file was cut to 0 bytes"),
        (damaged, r"not the store that was opened: the schema does not answer: "
                  r"database disk image is malformed"),
    ]
    for fault, why in cases:
        s = System(binary, settings={"save_retry_seconds": "2"},
                   users=[("Anna Berg", "pw-anna", "city=Bergen")])
        db = os.path.join(s.dir, "users.db")
        try:
            s.start()
            c = s.caller(encoding="utf-8")
            login(c, "anna berg", "pw-anna")
            open_editor(c)
            fault(db)
            with open(db, "rb") as f:
                made = f.read()
            inode = os.stat(db).st_ino
            confirm_city(c, "Bremen")
            c.wait_for(RETRYING)
            check(c.rows()[24] == RETRYING, c.text())
            message = "Your changes could not be saved. The call ends now."
            c.wait_for(message)
            c.wait_closed()
            s.wait_log(r"node 1  Cannot save the record of Anna Berg: \S*/users\.db: " + why +
                       r"; the screen is held and the save tried again each second")
            s.wait_log(r"node 1  Cannot save the record of Anna Berg for 2 s: \S*/users\.db: " + why +
                       r"; the call ends")
            s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+")
            stop_cleanly(s)
            with open(db, "rb") as f:
                left = f.read()
            check(os.stat(db).st_ino == inode, "users.db was replaced")
            check(left == made, "%s: users.db is %d bytes, %d when the fault was made"
                  % (fault.__name__, len(left), len(made)))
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
        # The connections over the per-address cap are refused at the accept,
        # the few let through by their nodes once the probe is over: wait
        # until every refusal has been said.
        deadline = time.monotonic() + 10
        while True:
            lines = [l for l in s.log().splitlines() if "Refused" in l]
            counted = 0
            for l in lines:
                m = re.search(r"Refused (\d+) more connections? from", l)
                counted += int(m.group(1)) if m else 1
                m = re.search(r"\(and (\d+) more connections? from", l)
                counted += int(m.group(1)) if m else 0
            if counted >= 40 or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        # One line for each second the storm lasted, and one for the count at its end.
        check(len(lines) <= int(took) + 2, "%.1f s:\n%s" % (took, "\n".join(lines)))
        check(counted == 40, "%d refusals counted:\n%s" % (counted, "\n".join(lines)))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_reconnect_flood(binary):
    """Sixteen loops of connections from one address that hang up at the
    name for 5 s, with calls recorded: the log grows by a bounded number of
    lines, every call counted in them, and no recording is left of a call in
    which nobody logged in.  A call with a wrong password is said in full."""
    # The caps of the login stand well above the flood: a loop's last
    # connection counts until its node is reaped, which a loaded machine
    # takes its time over, and this is about the log, not the caps.
    s = System(binary, settings={"record_calls": "true", "nodes": "64",
                                 "connections_per_address": "200",
                                 "logins_at_once": "200"},
               users=[("Anna Berg", "pw-anna")])
    calls = os.path.join(s.dir, "calls")

    def recordings():
        names = sorted(os.listdir(calls)) if os.path.isdir(calls) else []
        return names, sum(os.path.getsize(os.path.join(calls, n)) for n in names)

    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "anna berg", "pw-anna")
        goodbye(c)
        s.wait_log(r"Disconnect node 1")
        kept, kept_bytes = recordings()
        check(len(kept) == 1 and kept_bytes > 0, kept)
        lines_before = len(s.log().splitlines())

        made = [0] * 16
        seconds = 5.0
        stop_at = time.monotonic() + seconds

        def loop(i):
            while time.monotonic() < stop_at:
                d = s.caller(encoding="utf-8")
                try:
                    d.wait_for("Name:")
                finally:
                    d.close()
                made[i] += 1

        import threading
        threads = [threading.Thread(target=loop, args=(i,)) for i in range(16)]
        started = time.monotonic()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        took = time.monotonic() - started
        # Every node gone and every count said.
        deadline = time.monotonic() + 10
        while node_pids(s.server.pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(2 * 1.0 + 0.5)
        added = s.log().splitlines()[lines_before:]
        calls_made = sum(made)
        # The calls made before the server has seen the first of them end
        # are said in full; after that the address's calls are held and
        # counted, a line a second and the last count after the flood.  How
        # many come before depends on how soon the nodes end (16 to 39 lines
        # on the plain build, 127 for 1227 calls under the sanitizers), so
        # the bound is a share of the calls: each said in full would take
        # three lines.
        check(calls_made >= 100, "only %d calls in %.1f s" % (calls_made, took))
        bound = calls_made // 4
        check(len(added) <= bound, "%d calls, %d lines (at most %d):\n%s"
              % (calls_made, len(added), bound, "\n".join(added)))
        counted = calls_in_log("\n".join(added))
        check(counted == calls_made, "%d calls, %d counted:\n%s"
              % (calls_made, counted, "\n".join(added)))
        check(all("Disconnect" not in l or "(ended in the login)" in l for l in added),
              "\n".join(added))
        check(recordings()[0] == kept, "recordings left: %r" % (recordings(),))
        print("%d calls in %.1f s: %d log lines (bound %d); recordings %d bytes before, %d after"
              % (calls_made, took, len(added), bound, kept_bytes, recordings()[1]))

        # A wrong password: never summarised, for whoever counts failures.
        d = s.caller(encoding="utf-8")
        d.wait_for("Name:")
        d.send("Anna Berg\r")
        d.wait_for("Password:")
        d.send("wrong\r")
        s.wait_log(r"Failed login from 127\.0\.0\.1")
        d.close()
        s.wait_log(r"Failed login from 127\.0\.0\.1.*\n(.*\n)*.*Disconnect node \d+ from 127\.0\.0\.1:\d+\n")
        last = s.log().splitlines()
        check(any(re.search(r"Connect node \d+ from", l) for l in last[-6:]), "\n".join(last[-6:]))
        check(recordings()[0] == kept, "recordings left: %r" % (recordings(),))
        stop_cleanly(s)
    finally:
        s.cleanup()


def screens_match(binary, charset, size=(80, 25)):
    s = System(binary, settings={"charset": '"%s"' % charset}, users=[("Anna Berg", "pw-anna")])
    screens_match_on(s, lambda: s.caller(encoding=charset, size=size), charset, size)



def scenario_screens_match(binary):
    screens_match(binary, "utf-8")


def scenario_screens_match_cp437(binary):
    screens_match(binary, "cp437")


@windows
def scenario_screens_match_100x30(binary):
    screens_match(binary, "utf-8", (100, 30))


@windows
def scenario_screens_match_132x43(binary):
    screens_match(binary, "cp437", (132, 43))


@windows
def scenario_screens_match_80x24(binary):
    screens_match(binary, "utf-8", (80, 24))


@windows
def scenario_screens_match_60x25(binary):
    screens_match(binary, "cp437", (60, 25))


@windows
def scenario_resize(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    resize_on(s, lambda: s.caller(encoding="utf-8", size=(80, 25)))



@windows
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



if __name__ == "__main__":
    run_scenarios(globals(), "Serve")

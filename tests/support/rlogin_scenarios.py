#!/usr/bin/python3
"""Door servers' callers over RLogin against `pelorand serve`: handshakes
from a scripted client and from PuTTY's plink, the refusals (wrong
secret, unknown address, malformed handshakes, names that cannot be
taken), the boards' caps and the address's failure limit, the window sizes
in the stream.

Usage: rlogin_scenarios.py BINARY SCENARIO; prints "ok" when it held.
"""

import json
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plink_client import PlinkCaller  # noqa: E402
from rlogin_client import RloginClient, handshake, window_message  # noqa: E402
from scenario_support import (System, check, closed_without_a_byte, compare_frames,  # noqa: E402
                              edit_field, refusals, run_scenarios, silent_connection,
                              stop_with_status_0)

SECRET = "owl-s3cret"


class RloginSystem(System):
    """A system whose server serves RLogin alone, with the boards given as
    (name, addresses, secret, max_callers or None)."""

    def __init__(self, binary, boards=(("Night Owl", "127.0.0.1", SECRET, None),), settings=None):
        super().__init__(binary, settings=settings)
        path = os.path.join(self.dir, "pelorand.toml")
        with open(path, "a", encoding="utf-8") as f:
            for name, addresses, secret, max_callers in boards:
                f.write('\n[[rlogin.boards]]\nname = "%s"\naddresses = "%s"\nsecret = "%s"\n'
                        % (name, addresses, secret))
                if max_callers is not None:
                    f.write("max_callers = %d\n" % max_callers)

    def start_rlogin(self, env=None):
        return self.start(env=env, telnet=False, rlogin=True)

    def caller(self, sent=None, **kw):
        return RloginClient(self.rlogin_port, sent if sent is not None else
                            handshake(SECRET, "Anna Berg"), **kw)


def door_profiles(s):
    """The door profiles in the store, as `user list --doors --json` gives them."""
    return json.loads(s.run(["user", "list", "--doors", "--json"]))


def refused_with(s, sent, reason, told=b"", source=None):
    """A connection sending `sent` is told it is refused (a byte 1 and
    `told`), closed, and logged with `reason`; no node is taken."""
    c = s.caller(sent, source=source)
    first = c.wait_answer()
    check(first == 1, "first byte %r for %r, not a refusal" % (first, sent))
    c.wait_closed()
    check(told in c.refusal, "told %r, not %r" % (c.refusal, told))
    s.wait_log(r"RLogin refused from %s: %s" % (re.escape(source or "127.0.0.1"), re.escape(reason)))
    check("Connect node" not in s.log(), "a node for a refused handshake:\n" + s.log())


def scenario_refused_handshakes(binary):
    long_name = "A" * 36
    cases = [
        # What was sent, what the log says, what the client is told.
        (handshake("wrong", "Anna Berg"), "wrong secret for board Night Owl", b"Not allowed."),
        (handshake("", "Anna Berg"), "wrong secret for board Night Owl", b"Not allowed."),
        (handshake(SECRET + "x", "Anna Berg"), "wrong secret for board Night Owl", b"Not allowed."),
        (b"x" + handshake(SECRET, "Anna Berg"), "malformed handshake: the first field is not empty",
         b"Malformed RLogin handshake."),
        (b"\0" + b"s" * 300, "malformed handshake: a field longer than 256 bytes",
         b"Malformed RLogin handshake."),
        (handshake(SECRET, "Anna Berg", b"ansi\x1b[2J/9600"),
         "malformed handshake: a control character in the terminal type",
         b"Malformed RLogin handshake."),
        (b"\0" + SECRET.encode() + b"\0Anna", "the connection ended in the handshake",
         b"Malformed RLogin handshake."),
        (handshake(SECRET, long_name), "a name longer than 35 characters (board Night Owl)",
         b"The caller's name cannot be taken."),
        (handshake(SECRET, b"Anna\x1b[31mBerg"), "a control character in the name (board Night Owl)",
         b"The caller's name cannot be taken."),
        (handshake(SECRET, b"Anna\rBerg"), "a control character in the name (board Night Owl)",
         b"The caller's name cannot be taken."),
        (handshake(SECRET, "   "), "no name (board Night Owl)", b"The caller's name cannot be taken."),
    ]
    # Wrong secrets count among the address's failures: enough room here.
    s = RloginSystem(binary, settings={"failures_per_minute": 100})
    try:
        s.start_rlogin()
        for sent, reason, told in cases:
            if sent.endswith(b"Anna"):
                # Cut short: the client goes before the handshake is done.
                c = s.caller(sent)
                c.sock.shutdown(socket.SHUT_WR)
                check(c.wait_answer() == 1, "no refusal for a handshake cut short")
                c.wait_closed()
                s.wait_log(r"RLogin refused from 127\.0\.0\.1: " + re.escape(reason))
                continue
            refused_with(s, sent, reason, told)
        log = s.log()
        check(SECRET not in log and "wrong" not in log.replace("wrong secret for", ""),
              "a secret in the log:\n" + log)
        check(long_name not in log, "the refused name in the log:\n" + log)
        check(door_profiles(s) == [], "a profile for a refused handshake: %r" % door_profiles(s))
        stop_with_status_0(s)
    finally:
        s.cleanup()


def scenario_unknown_address(binary):
    """Only the boards' addresses may connect: another is closed at the
    accept, before any process is made for it, and logged."""
    s = RloginSystem(binary, boards=[("Night Owl", "127.0.0.2 10.0.0.0/8", SECRET, None)])
    try:
        s.start_rlogin()
        sock = socket.create_connection(("127.0.0.1", s.rlogin_port), timeout=10)
        sock.sendall(handshake(SECRET, "Anna Berg"))
        check(closed_without_a_byte(sock), "an unknown address was answered")
        sock.close()
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: no RLogin board's address")
        # The board's own address is heard: a wrong secret from it is its
        # node's refusal, logged as such.
        refused_with(s, handshake("guess", "Anna Berg"), "wrong secret for board Night Owl",
                     b"Not allowed.", source="127.0.0.2")
        stop_with_status_0(s)
    finally:
        s.cleanup()


def answered_caller(s, sent, timeout=5.0):
    """A caller that the server answered: connections closed at the accept
    (the board's cap, while a refused connection's process is still going)
    are tried again."""
    deadline = time.monotonic() + timeout
    while True:
        c = s.caller(sent)
        if c.wait_answer() is not None or time.monotonic() > deadline:
            return c
        c.close()
        time.sleep(0.05)


def scenario_no_boards(binary):
    """RLogin on with no board listed: serve says at its start that every
    connection is refused, and refuses each at the connect."""
    s = RloginSystem(binary, boards=[])
    try:
        s.start_rlogin()
        sock = socket.create_connection(("127.0.0.1", s.rlogin_port), timeout=10)
        check(closed_without_a_byte(sock), "a connection with no board listed was answered")
        sock.close()
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: no RLogin board's address")
        s.server.terminate()
        _, err = s.server.communicate(timeout=10)
        s.server = None
        check(b"no [[rlogin.boards]] row in pelorand.toml: every RLogin connection is refused"
              in err, "not said at the start: %r" % err)
    finally:
        s.cleanup()


def scenario_wrong_secrets_count_against_the_address(binary):
    """Wrong secrets are failed logins of the address: past the limit even
    the right secret is refused for the minute.  A refused connection holds
    no place among the board's callers once it is gone: with a cap of one,
    each next one is answered."""
    s = RloginSystem(binary, boards=[("Night Owl", "127.0.0.1", SECRET, 1)],
                     settings={"failures_per_minute": 3})
    try:
        s.start_rlogin()
        for i in range(3):
            c = answered_caller(s, handshake("guess-%d" % i, "Anna Berg"))
            check(c.first == 1, "wrong secret %d answered %r" % (i, c.first))
            c.wait_closed()
            check(b"Not allowed." in c.refusal, c.refusal)
        check(s.log().count("RLogin refused from 127.0.0.1: wrong secret") == 3, s.log())
        c = answered_caller(s, handshake(SECRET, "Anna Berg"))
        check(c.first == 1, "the right secret past the limit answered %r" % (c.first,))
        c.wait_closed()
        check(b"Too many failed logins" in c.refusal, c.refusal)
        s.wait_log(r"RLogin refused from 127\.0\.0\.1: too many failed logins")
        check("Connect node" not in s.log(), s.log())
        check(door_profiles(s) == [], "a profile for a refused call: %r" % door_profiles(s))
        stop_with_status_0(s)
    finally:
        s.cleanup()


def scenario_board_cap(binary):
    """A listed board has its own cap of callers at once in place of the
    per-address limit: connections beyond it are closed at the accept and
    logged, and the cap is the board's, not its address's."""
    s = RloginSystem(binary, boards=[("Night Owl", "127.0.0.1", SECRET, 4)],
                     settings={"connections_per_address": 1})
    try:
        s.start_rlogin()
        # Four silent connections: more than the address may hold in a
        # login anywhere else, within the board's cap.
        held = [silent_connection(s.rlogin_port) for _ in range(4)]
        time.sleep(0.5)
        over = silent_connection(s.rlogin_port)
        check(closed_without_a_byte(over), "a fifth connection of the board was taken")
        over.close()
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: 4 connections of board Night Owl already")
        for sock in held:
            check(not closed_without_a_byte(sock, timeout=0.2), "a held connection was closed")
        # One goes, and its place is free again.
        held.pop().close()
        deadline = time.monotonic() + 10
        taken = False
        while time.monotonic() < deadline and not taken:
            sock = silent_connection(s.rlogin_port)
            taken = not closed_without_a_byte(sock, timeout=0.3)
            if taken:
                held.append(sock)
            else:
                sock.close()
        check(taken, "the freed place was not taken")
        for sock in held:
            sock.close()
        stop_with_status_0(s)
    finally:
        s.cleanup()


def leave_door(c):
    """Esc out of the editor: the caller is sent back to his board and the
    line closes."""
    c.send("\x1b")
    c.wait_for("kept by your BBS", timeout=15)
    c.wait_closed()


def open_form(c):
    c.wait_for("Your Profile", timeout=15)
    c.settle(0.5)


def scenario_plink_call(binary):
    """PuTTY's plink dials in as a board's host would: its session's
    LocalUserName is the secret, its user name the caller's; the window it
    reports when asked (its session's 60 x 20) is told as too small, and
    the caller edits and confirms a field that his door profile keeps."""
    s = RloginSystem(binary)
    p = None
    try:
        s.start_rlogin()
        p = PlinkCaller(s.rlogin_port, SECRET, "Anna Berg", terminal="ansi-bbs", speed=19200,
                        size=(60, 20))
        p.wait_for("yours is", timeout=15)
        check("60 x 20" in p.text(), "not plink's window:\n" + p.text())
        p.send("\r")
        open_form(p)
        check("Anna Berg" in p.text(), p.text())
        edit_field(p, 1, "Lund")
        # The editor ends, and so does the connection: plink exits.  (The
        # words after it stand below a window of 20 rows.)
        p.send("\x1b")
        p.wait_exit(timeout=15)
        s.wait_log(r"Door run end: Anna Berg, changed city")
        log = s.log()
        check(re.search(r"RLogin caller Anna Berg of board Night Owl from 127\.0\.0\.1, "
                        r"terminal ansi-bbs at 19200", log), log)
        check(re.search(r"Connect node 1 from 127\.0\.0\.1:\d+ over rlogin", log), log)
        check(SECRET not in log, "the secret in the log:\n" + log)
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1")
        # The next call of the same caller has the City kept.
        c = s.caller(handshake(SECRET, "Anna Berg"))
        open_form(c)
        check("Lund" in c.text(), c.text())
        leave_door(c)
        stop_with_status_0(s)
    finally:
        if p is not None:
            p.close()
        s.cleanup()


def scenario_door_profile_per_board(binary):
    """A board's caller goes straight into the editor with the door
    profile of (board, name): the terminal type the board names is logged
    while the probe decides, a confirmed City is kept for his next call
    from that board, the same name on another board is another profile,
    and neither is one of this board's users."""
    s = RloginSystem(binary, boards=[("Night Owl", "127.0.0.1", SECRET, None),
                                     ("Harbour", "127.0.0.2", "harbour-secret", None)])
    try:
        s.start_rlogin()
        # A board that calls every terminal "dumb": the probe's answer shows
        # the form in ANSI all the same.
        c = s.caller(handshake(SECRET, "Anna Berg", "dumb/300"))
        open_form(c)
        check(c.first == 0 and c.urgent == [0x80], "answer %r, urgent %r" % (c.first, c.urgent))
        edit_field(c, 1, "Lund")
        leave_door(c)
        s.wait_log(r"RLogin caller Anna Berg of board Night Owl from 127\.0\.0\.1, terminal dumb at 300")
        s.wait_log(r"Door run end: Anna Berg, changed city")
        c = s.caller(handshake(SECRET, "Anna Berg"))
        open_form(c)
        check("Lund" in c.text(), "the City not kept:\n" + c.text())
        leave_door(c)
        c = s.caller(handshake("harbour-secret", "Anna Berg"), source="127.0.0.2")
        open_form(c)
        check("Anna Berg" in c.text() and "Lund" not in c.text(),
              "another board's profile:\n" + c.text())
        leave_door(c)
        users = s.run(["user", "list"])
        check("Anna Berg" not in users, "a door caller among the users:\n" + users)
        # Keyed by the name, in any case.
        profiles = {(p["board"], p["key"].casefold()): p for p in door_profiles(s)}
        check(sorted(profiles) == [("Harbour", "anna berg"), ("Night Owl", "anna berg")],
              "profiles %r" % sorted(profiles))
        check(profiles[("Night Owl", "anna berg")]["city"] == "Lund" and
              profiles[("Harbour", "anna berg")]["city"] == "", profiles)
        stop_with_status_0(s)
    finally:
        s.cleanup()


def scenario_window_sizes(binary):
    """The window comes in window-size messages: the first in answer to
    the urgent request, the next in the middle of the stream, each followed
    by the screens the node has in that window; a client that does not
    answer the request is taken as 80 x 25."""
    s = RloginSystem(binary)
    dump = os.path.join(s.dir, "screens.jsonl")
    try:
        s.start_rlogin(env={"PELORAND_SCREEN_DUMP": dump})
        c = s.caller(handshake(SECRET, "Anna Berg"), size=(60, 20))
        c.wait_for("yours is", timeout=15)
        check("60 x 20" in c.text(), c.text())
        # Made larger mid-call: the notice goes, the form comes.
        c.resize(100, 30)
        open_form(c)
        edit_field(c, 1, "Lund")
        c.resize(80, 25)
        c.settle(0.5)
        # Keys and a window message in one send, the message between keys.
        c.send(b"\x1b[B" + window_message(90, 28) + b"\x1b[A")
        c.screen.resize(28, 90)
        c.resizes.append((len(c.data), (90, 28)))
        c.settle(0.5)
        leave_door(c)
        frames = [json.loads(line) for line in open(dump, encoding="utf-8")]
        compare_frames(bytes(c.data), frames, "cp437", (60, 20), c.resizes)
        # A client that never answers: 80 x 25, no notice.
        quiet = s.caller(handshake(SECRET, "Bert Quiet"), answer_window=False)
        open_form(quiet)
        check("yours is" not in quiet.text(), quiet.text())
        leave_door(quiet)
        stop_with_status_0(s)
    finally:
        s.cleanup()


def scenario_secrets_file_closed(binary):
    """pelorand.toml holds the boards' secrets: a copy others may read
    (an editor that wrote it anew) is closed to them at serve's start, and
    said in the log."""
    s = RloginSystem(binary)
    try:
        path = os.path.join(s.dir, "pelorand.toml")
        os.chmod(path, 0o644)
        s.start_rlogin()
        s.wait_log(r"Closed to other users: .*%s 0644 to 0600" % re.escape(path))
        mode = os.stat(path).st_mode & 0o777
        check(mode == 0o600, "pelorand.toml is %04o" % mode)
        stop_with_status_0(s)
    finally:
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Serve")

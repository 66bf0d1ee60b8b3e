#!/usr/bin/python3
"""`pelorand door` as a host runs it, one scenario per call:

    door_scenarios.py BINARY SCENARIO

The host's side is played here: it writes the drop file (DOOR.SYS or
DOOR32.SYS, in the field order hosts use), hands the door the caller's
line (a pseudo-terminal, one end of a socket pair, a port the door connects
back to), and the caller's terminal is pyte, which answers the door's
cursor requests as a real terminal does.  Exit status 0 when everything
held; the failing check is printed otherwise.
"""

import json
import os
import re
import signal
import shutil
import socket
import select
import stat
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PtySession  # noqa: E402
from scenario_support import check, run_scenarios  # noqa: E402
from screen_caller import ScreenCaller  # noqa: E402

import pyte  # noqa: E402

BOARD = "Night Owl"


def door_sys_lines(**changes):
    """A DOOR.SYS of 52 lines as the classic layout has them; `changes`
    by line number (line_11="...")."""
    lines = ["COM1:", "38400", "8", "3", "38400", "Y", "N", "Y", "Y", "Ann Example",
             "Springfield, IL", "217 555-0101", "217 555-0102", "SECRETPW", "110", "57",
             "12/01/26", "2700", "45", "GR", "24", "N", "1,2,3", "1", "12/31/27", "42", "Z",
             "0", "0", "0", "9999", "04/15/71", "C:\\BBS\\MAIN", "C:\\BBS\\GEN", "Sysop",
             "Annie", "00:00", "Y", "N", "Y", "7", "0", "12/01/26", "20:15", "19:10", "99",
             "0", "0", "0", "A comment", "3", "12"]
    for key, value in changes.items():
        lines[int(key.split("_")[1]) - 1] = value
    return lines


def door32_lines(line_type="0", socket_number="0", alias="Annie", minutes="45", record="42"):
    return [line_type, socket_number, "38400", "Example Host 3.2", record, "Ann Example", alias,
            "110", minutes, "1", "3"]


class AnsweringScreen(pyte.Screen):
    """pyte's screen, answering the door's cursor-position requests at
    once, as the caller's terminal program does."""

    def __init__(self, columns, rows, answer):
        super().__init__(columns, rows)
        self.answer = answer

    def write_process_input(self, data):
        self.answer(data.encode("ascii"))


class PtyCaller(PtySession):
    """The door on a pseudo-terminal: standard input and output as a host
    on Linux gives them."""

    def __init__(self, argv, size=(80, 25)):
        super().__init__(argv, size, name="door")
        self.screen = AnsweringScreen(size[0], size[1], self.send)
        self.stream = pyte.ByteStream(self.screen)


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
NAWS = 31


class SocketCaller(ScreenCaller):
    """The caller's end of a socket the door has the other end of; with
    `telnet`, a client that speaks the protocol (its window told by NAWS,
    IAC doubled both ways)."""

    def __init__(self, sock, size=(80, 25), telnet=False):
        self.telnet = telnet
        self.pending = bytearray()
        self.sock = sock
        self.sock.setblocking(False)
        self.size = size
        self.screen = AnsweringScreen(size[0], size[1], self.send)
        self.stream = pyte.ByteStream(self.screen)
        self.data = bytearray()
        self.closed = False
        self.resizes = []
        self.process = None

    def pump(self, timeout=0.05):
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], timeout)
        while r:
            try:
                chunk = self.sock.recv(65536)
            except BlockingIOError:
                return True
            except OSError:
                self.closed = True
                return False
            if not chunk:
                self.closed = True
                return False
            if self.telnet:
                chunk = self.telnet_data(chunk)
            self.data += chunk
            self.stream.feed(chunk)
            r, _, _ = select.select([self.sock], [], [], 0)
        return True

    def telnet_data(self, chunk):
        """The data of what arrived, the negotiation answered."""
        self.pending += chunk
        data = bytearray()
        i = 0
        buf = self.pending
        while i < len(buf):
            b = buf[i]
            if b != IAC:
                data.append(b)
                i += 1
                continue
            if i + 1 >= len(buf):
                break
            cmd = buf[i + 1]
            if cmd == IAC:
                data.append(IAC)
                i += 2
            elif cmd in (WILL, WONT, DO, DONT):
                if i + 2 >= len(buf):
                    break
                opt = buf[i + 2]
                if cmd == DO and opt == NAWS:
                    w, h = self.size
                    self.raw_send(bytes([IAC, WILL, NAWS, IAC, SB, NAWS, w >> 8, w & 255,
                                         h >> 8, h & 255, IAC, SE]))
                elif cmd == DO:
                    self.raw_send(bytes([IAC, WILL if opt in (0, 3) else WONT, opt]))
                elif cmd == WILL:
                    self.raw_send(bytes([IAC, DO if opt in (0, 1, 3) else DONT, opt]))
                i += 3
            elif cmd == SB:
                end = buf.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.pending = buf[i:]
        return bytes(data)

    def raw_send(self, data):
        try:
            self.sock.sendall(data)
        except OSError:
            self.closed = True

    def rows(self):
        self.pump(0)
        return super().rows()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if self.telnet:
            data = data.replace(b"\xff", b"\xff\xff")
        self.raw_send(data)

    def wait_exit(self, timeout=15.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            if self.process.poll() is not None:
                return self.process.returncode
        raise AssertionError("the door still runs; screen:\n%s" % self.text())

    def close(self):
        if self.process is not None and self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.sock.close()


class Host:
    """A system directory that does not exist yet (the door makes it) and
    the drop files the host writes."""

    def __init__(self, binary):
        self.binary = binary
        self.root = tempfile.mkdtemp(prefix="pelorand-door-")
        self.dir = os.path.join(self.root, "system")

    def write_drop(self, name, lines, end="\r\n"):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write((end.join(lines) + end).encode("cp437"))
        return path

    def door_argv(self, drop, *extra):
        return [self.binary, "--system", self.dir, "door", drop, "--board", BOARD] + list(extra)

    def run(self, args, stdin=""):
        r = subprocess.run([self.binary, "--system", self.dir] + args, input=stdin.encode(),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        return r.returncode, r.stdout.decode(), r.stderr.decode()

    def profile(self, key):
        status, out, err = self.run(["user", "show", "--board", BOARD, str(key), "--json"])
        check(status == 0, "no profile %s: %s" % (key, err))
        return json.loads(out)

    def log(self):
        try:
            return open(os.path.join(self.dir, "pelorand.log"), encoding="utf-8").read()
        except FileNotFoundError:
            return ""

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def on_form(c, text):
    c.wait_for("Your Profile", timeout=20)
    c.wait_for(text, timeout=10)
    c.settle(0.3)


def set_city(c, city, confirm=True):
    """From Alias one down to City, its text typed anew."""
    c.send("\x1b[B")
    c.settle(0.2)
    c.send("\r")
    c.settle(0.2)
    c.send("\b" * 30 + city)
    c.wait_for(city)
    if confirm:
        c.send("\r")
        c.settle(0.4)
        c.send("\x1b[A")
        c.settle(0.3)


def socket_door(host, drop_lines, *extra, size=(80, 25), telnet=False):
    """The door started with one end of a socket pair as the descriptor
    DOOR32.SYS line 2 names; the caller on the other end."""
    ours, theirs = socket.socketpair()
    number = theirs.fileno()
    lines = list(drop_lines)
    lines[1] = str(number)
    drop = host.write_drop("DOOR32.SYS", lines)
    process = subprocess.Popen(host.door_argv(drop, *extra), pass_fds=(number,),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    theirs.close()
    caller = SocketCaller(ours, size, telnet)
    caller.process = process
    return caller


def scenario_pty_door_sys(binary):
    """DOOR.SYS on a pseudo-terminal: the first run makes the system, the
    form shows the alias of line 36, a changed City goes into the profile
    and back to line 11 with every other line as it was, and the next run
    shows it."""
    host = Host(binary)
    c = None
    try:
        drop = host.write_drop("DOOR.SYS", door_sys_lines())
        before = open(drop, "rb").read()
        c = PtyCaller(host.door_argv(drop))
        on_form(c, "Annie")
        check("Springfield" in c.text(), "the city of line 11 is not shown:\n" + c.text())
        cooked = termios.ICANON | termios.ECHO
        check(termios.tcgetattr(c.master)[3] & cooked == 0, "the terminal is not in raw mode")
        set_city(c, "Bremen")
        c.send("\x1b")
        check(c.wait_exit(20) == 0, "exit status %r:\n%s" % (c.process.returncode, c.text()))
        check(termios.tcgetattr(c.master)[3] & cooked == cooked, "the terminal's mode is not back")
        c.close()
        after = open(drop, "rb").read()
        want = before.replace(b"Springfield, IL\r\n", b"Bremen, IL\r\n")
        check(after == want, "DOOR.SYS after the run:\n%r" % after)
        profile = host.profile(42)
        check(profile["city"] == "Bremen" and profile["handle"] == "Annie", "profile %r" % profile)
        log = host.log()
        for pattern in [r"Door run start: door Night Owl:3, caller Annie \(record 42\)",
                        r"Door run end: Annie, changed city", r"DOOR\.SYS written back: line 11"]:
            check(re.search(pattern, log), "no %r in the log:\n%s" % (pattern, log))
        for name in os.listdir(host.dir):
            path = os.path.join(host.dir, name)
            if os.path.isfile(path):
                check(b"SECRETPW" not in open(path, "rb").read(), "the password is in " + name)

        # The host writes its own city again and a new alias: the profile's
        # city stays, the host's alias is taken.
        drop = host.write_drop("DOOR.SYS", door_sys_lines(line_36="Nightingale"))
        c = PtyCaller(host.door_argv(drop))
        on_form(c, "Nightingale")
        check("Bremen" in c.text(), "the kept city is not shown:\n" + c.text())
        c.send("\x1b")
        check(c.wait_exit(20) == 0, "second run's exit status %r" % c.process.returncode)
        check(b"Springfield, IL" in open(drop, "rb").read(), "an unchanged run rewrote DOOR.SYS")
        check(re.search(r"Door run end: Nightingale, nothing changed", host.log()), host.log())
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_password_kept_by_the_host(binary):
    """The password box of a door run answers the host's own password (and
    any other) as wrong, and the caller is told at the end why."""
    host = Host(binary)
    c = None
    try:
        c = socket_door(host, door32_lines("2"))
        on_form(c, "Annie")
        for _ in range(8):
            c.send("\x1b[B")
            c.settle(0.15)
        c.send("\r")
        c.wait_for("Password:")
        c.send("SECRETPW\r")
        c.wait_for("Wrong Passwort entered")
        c.send("\r")
        c.settle(0.3)
        c.send("\x1b")
        c.wait_for("Your password is kept by your BBS: change it there.")
        check(c.wait_exit() == 0, "exit status")
        check("Password of" not in host.log(), "a password change was logged:\n" + host.log())
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_socket_door32(binary):
    """DOOR32.SYS line type 2 over an inherited socket: raw bytes, the
    window from the corner's report, --changes as JSON with mode 0600, and
    the next run shows the kept City; {} when nothing changed."""
    host = Host(binary)
    c = None
    try:
        changes = os.path.join(host.root, "changes.json")
        c = socket_door(host, door32_lines("2"), "--changes", changes)
        on_form(c, "Annie")
        set_city(c, "Bremen")
        c.send("\x1b")
        status = c.wait_exit()
        check(status == 0, "exit status %r: %s" % (status, c.process.stderr.read().decode()))
        c.close()
        check(json.load(open(changes)) == {"city": "Bremen"}, open(changes).read())
        check(stat.S_IMODE(os.stat(changes).st_mode) == 0o600, "changes file mode")
        check(host.profile(42)["city"] == "Bremen", "profile")
        check(re.search(r"door 1000|node 1000 ", host.log()), host.log())

        c = socket_door(host, door32_lines("2"), "--changes", changes)
        on_form(c, "Bremen")
        c.send("\x1b")
        check(c.wait_exit() == 0, "second exit")
        check(json.load(open(changes)) == {},
              "changes of an unchanged run: " + open(changes).read())
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_window_sizes(binary):
    """The window of a caller whose line tells none comes from the cursor
    sent to 999;999; a telnet client's from NAWS.  Each smaller than the
    form is told so with its size."""
    host = Host(binary)
    c = None
    try:
        c = socket_door(host, door32_lines("2"), size=(70, 20))
        c.wait_for("yours is 70 x 20", timeout=20)
        c.send("\r")
        on_form(c, "Annie")
        c.send("\x1b")
        check(c.wait_exit() == 0, "exit status, raw")
        c.close()
        c = socket_door(host, door32_lines("2"), "--telnet", size=(72, 21), telnet=True)
        c.wait_for("yours is 72 x 21", timeout=20)
        c.send("\r")
        on_form(c, "Annie")
        set_city(c, "Bremen")
        c.send("\x1b")
        check(c.wait_exit() == 0, "exit status, telnet")
        check(host.profile(42)["city"] == "Bremen", "profile over telnet")
    finally:
        if c is not None:
            c.close()
        host.cleanup()


class PipeCaller(SocketCaller):
    """The door with pipes as standard input and output: no terminal
    modes, and no window but the one the corner's report gives."""

    def __init__(self, process, size):
        self.process = process
        self.out = process.stdout.fileno()
        os.set_blocking(self.out, False)
        self.telnet = False
        self.pending = bytearray()
        self.size = size
        self.screen = AnsweringScreen(size[0], size[1], self.send)
        self.stream = pyte.ByteStream(self.screen)
        self.data = bytearray()
        self.closed = False
        self.resizes = []

    def pump(self, timeout=0.05):
        if self.closed:
            return False
        r, _, _ = select.select([self.out], [], [], timeout)
        while r:
            try:
                chunk = os.read(self.out, 65536)
            except BlockingIOError:
                return True
            if not chunk:
                self.closed = True
                return False
            self.data += chunk
            self.stream.feed(chunk)
            r, _, _ = select.select([self.out], [], [], 0)
        return True

    def raw_send(self, data):
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
        except OSError:
            self.closed = True

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def scenario_pipes(binary):
    """DOOR.SYS with pipes for standard input and output: the form in the
    window the corner's report gives, a change kept, and the end of input
    as carrier loss."""
    host = Host(binary)
    c = None
    try:
        drop = host.write_drop("DOOR.SYS", door_sys_lines())
        process = subprocess.Popen(host.door_argv(drop), stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        c = PipeCaller(process, (76, 22))
        c.wait_for("yours is 76 x 22", timeout=20)
        c.send("\r")
        on_form(c, "Annie")
        set_city(c, "Kiel")
        process.stdin.close()
        check(c.wait_exit() == 0, "exit status at the end of input")
        check(host.profile(42)["city"] == "Kiel", "profile")
        check(b"Kiel, IL\r\n" in open(drop, "rb").read(), "DOOR.SYS line 11")
        check("Line dropped: Annie" in host.log(), host.log())
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_connect_back(binary):
    """--connect HOST:PORT: the door calls a listening socket of the host's."""
    host = Host(binary)
    listener = socket.socket()
    c = None
    try:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        port = listener.getsockname()[1]
        drop = host.write_drop("door32.sys", door32_lines("2", "-1"), end="\n")
        process = subprocess.Popen(host.door_argv(drop, "--connect", "127.0.0.1:%d" % port),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        listener.settimeout(20)
        conn, _ = listener.accept()
        c = SocketCaller(conn)
        c.process = process
        on_form(c, "Annie")
        c.send("\x1b")
        check(c.wait_exit() == 0, "exit status")
        check(host.profile(42)["handle"] == "Annie", "profile")
    finally:
        listener.close()
        if c is not None:
            c.close()
        host.cleanup()


def scenario_carrier_loss(binary):
    """The caller hangs up in the middle of an edit: the change confirmed
    before is kept, the one being typed is not; on a socket (closed) and
    on a terminal (SIGHUP)."""
    host = Host(binary)
    c = None
    try:
        c = socket_door(host, door32_lines("2"))
        on_form(c, "Annie")
        set_city(c, "Bremen")
        set_city(c, "Half", confirm=False)
        c.sock.shutdown(socket.SHUT_RDWR)
        c.sock.close()
        deadline = time.monotonic() + 15
        while c.process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        check(c.process.poll() == 0, "exit status %r" % c.process.poll())
        check(host.profile(42)["city"] == "Bremen", "profile %r" % host.profile(42))
        check("Line dropped: Annie" in host.log(), host.log())

        drop = host.write_drop("DOOR.SYS", door_sys_lines(line_26="7"))
        c = PtyCaller(host.door_argv(drop))
        on_form(c, "Annie")
        set_city(c, "Aachen")
        c.process.send_signal(signal.SIGHUP)
        check(c.wait_exit(15) == 0, "exit status after SIGHUP %r" % c.process.returncode)
        check(host.profile(7)["city"] == "Aachen", "profile after SIGHUP")
        check(b"Aachen, IL" in open(drop, "rb").read(), "DOOR.SYS after SIGHUP")
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_refusals(binary):
    """What the door will not run with: a drop file it cannot use (exit 2,
    one line naming the file and the line, nothing made), a socket number
    that is no socket of the door's, no board; --check says what a run
    would use."""
    host = Host(binary)
    try:
        bad = host.write_drop("DOOR32.SYS", door32_lines(minutes="lots"))
        r = subprocess.run(host.door_argv(bad), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30)
        err = r.stderr.decode()
        check(r.returncode == 2, "status %r for minutes 'lots'" % r.returncode)
        check(err.count("\n") == 1 and bad + " line 9:" in err, "reason: %r" % err)
        check(not os.path.exists(host.dir), "a system was made for an unusable drop file")

        closed = host.write_drop("DOOR32.SYS", door32_lines("2", "77"))
        r = subprocess.run(host.door_argv(closed), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30)
        check(r.returncode == 2 and b"line 2: socket 77 is not open" in r.stderr,
              "socket 77: %r %r" % (r.returncode, r.stderr))
        r = subprocess.run([binary, "--system", host.dir, "door", "--check", closed],
                           capture_output=True, timeout=30)
        check(r.returncode == 0 and b"line: socket 77" in r.stdout and b"not open here" in r.stdout,
              "--check of a socket file: %r %r" % (r.returncode, r.stdout))

        good = host.write_drop("DOOR32.SYS", door32_lines())
        r = subprocess.run([binary, "--system", host.dir, "door", good],
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        check(r.returncode == 1 and b"no board" in r.stderr, "no board: %r" % r.stderr)
        check(not os.path.exists(host.dir), "a system was made for a run without a board")

        # Line type 2 with socket -1, as one host writes it: standard input
        # and output instead (here at their end at once).
        none = host.write_drop("DOOR32.SYS", door32_lines("2", "-1"))
        r = subprocess.run(host.door_argv(none), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30)
        check(r.returncode == 0 and "Line dropped: Annie" in host.log(),
              "socket -1: %r %r\n%s" % (r.returncode, r.stderr, host.log()))

        # A store that cannot be opened is named with the Unix user.
        os.remove(os.path.join(host.dir, "users.db"))
        os.mkdir(os.path.join(host.dir, "users.db"))
        r = subprocess.run(host.door_argv(good), stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30)
        err = r.stderr.decode()
        check(r.returncode == 1 and "users.db" in err and "the Unix user" in err,
              "an unopenable store: %r %r" % (r.returncode, err))
        shutil.rmtree(host.dir)

        r = subprocess.run([binary, "--system", host.dir, "door", "--check", good],
                           capture_output=True, timeout=30)
        out = r.stdout.decode()
        check(r.returncode == 0 and "alias: Annie" in out and "minutes left: 45" in out,
              "--check: %r" % out)
        r = subprocess.run([binary, "--system", host.dir, "door", "--check",
                            host.write_drop("DOOR.SYS", door_sys_lines())],
                           capture_output=True, timeout=30)
        check(r.returncode == 0 and "city: Springfield" in r.stdout.decode() and
              b"SECRETPW" not in r.stdout, "--check DOOR.SYS: %r" % r.stdout)
    finally:
        host.cleanup()


def scenario_no_minutes_left(binary):
    """A caller with no minutes left is told so in one line, and the door
    ends without the editor."""
    host = Host(binary)
    c = None
    try:
        changes = os.path.join(host.root, "changes.json")
        c = socket_door(host, door32_lines("2", minutes="0"), "--changes", changes)
        c.wait_for("no time left", timeout=20)
        check("Your Profile" not in c.text(), "the editor ran:\n" + c.text())
        check(c.wait_exit() == 0, "exit status")
        check(json.load(open(changes)) == {}, "changes: " + open(changes).read())
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_who_spy_and_kick(binary):
    """A door run is in `who` as its own kind with the host's node, a spy
    watches it and moves its bar, and `kick` ends it."""
    host = Host(binary)
    c = None
    try:
        c = socket_door(host, door32_lines("2"))
        on_form(c, "Annie")
        status, out, err = host.run(["who"])
        check(status == 0 and re.search(r"1000\s+door\s+Night Owl:3\s+Ann Example", out),
              "who: %r %r" % (out, err))
        # The spy sees the form the caller sees, and its Down moves the
        # caller's bar; leaving it leaves the run on.
        spy = PtySession([binary, "--system", host.dir, "spy", "1000"], (80, 26), name="spy")
        try:
            spy.wait_for("Annie", timeout=15)
            spy.wait_for("Your Profile", timeout=15)
            spy.send("\x1b[B")
            spy.settle(0.3)
            c.send("\r")
            c.settle(0.3)
            c.send("\b" * 30 + "Spyville\r")
            c.wait_for("Spyville")
            spy.wait_for("Spyville", timeout=10)
            check(spy.leave(b"\x1dq") == 0, "the spy did not leave")
        finally:
            spy.close()
        check(c.process.poll() is None, "leaving the spy ended the run")
        status, out, err = host.run(["kick", "1000"])
        check(status == 0, "kick: %r" % err)
        check(c.wait_exit() == 0, "exit after the kick")
        check(host.profile(42)["city"] == "Spyville", "the change made with the spy's bar")
    finally:
        if c is not None:
            c.close()
        host.cleanup()


def scenario_two_first_runs(binary):
    """Two first runs at once (two nodes of the host): one system is made,
    and both use it."""
    host = Host(binary)
    try:
        # Each node of the host has a directory of its own for its drop file.
        drops = [host.write_drop("node%d/DOOR32.SYS" % n, door32_lines(record=str(n)))
                 for n in (1, 2)]
        runs = [subprocess.Popen(host.door_argv(d), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                for d in drops]
        for r in runs:
            r.wait(timeout=60)
            check(r.returncode == 0, "a first run failed: %r" % r.stderr.read())
        log = host.log()
        check(log.count("System made by a door run") == 1, log)
        check(log.count("Door run start") == 2, log)
        status, out, _ = host.run(["user", "list", "--doors"])
        check(status == 0 and len(out.strip().splitlines()) == 3, "profiles: %r" % out)
    finally:
        host.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Door")

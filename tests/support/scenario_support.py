#!/usr/bin/python3
"""What every scenario script of the tests shares: a system directory of
its own with its server (`System`), the steps every caller takes (login,
the editor, goodbye), the check of a caller's screens against the node's,
and the command line of a script (`run_scenarios`)."""

import codecs
import faulthandler
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from telnet_client import TelnetClient, pc_attribute  # noqa: E402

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

    def start(self, env=None, ssh=False, telnet=True, web=False, rlogin=False):
        """Starts the server on free ports, telnet (self.port) and, when
        asked, SSH (self.ssh_port, its host key's self.fingerprint), the
        web (self.web_port) and RLogin (self.rlogin_port); the other lines
        off."""
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.server = subprocess.Popen(
            [self.binary, "--system", self.dir, "serve",
             "--telnet", "127.0.0.1:0" if telnet else "off",
             "--ssh", "127.0.0.1:0" if ssh else "off",
             "--web", "127.0.0.1:0" if web else "off",
             "--rlogin", "127.0.0.1:0" if rlogin else "off"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=full_env)
        self.port = self.ssh_port = self.web_port = self.rlogin_port = self.fingerprint = None
        lines = []
        while (telnet and self.port is None) or (ssh and self.ssh_port is None) or \
                (web and self.web_port is None) or (rlogin and self.rlogin_port is None):
            line = self.server.stdout.readline().decode()
            if not line:
                raise AssertionError("the server did not start: %r %r" % (lines, self.server.stderr.read(2000)))
            lines.append(line)
            m = re.search(r"(telnet|ssh|web|rlogin) listening on 127\.0\.0\.1:(\d+)", line)
            if m and m.group(1) == "telnet":
                self.port = int(m.group(2))
            elif m and m.group(1) == "ssh":
                self.ssh_port = int(m.group(2))
            elif m and m.group(1) == "rlogin":
                self.rlogin_port = int(m.group(2))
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


def calls_in_log(log, host=r"127\.0\.0\.1"):
    """The calls from `host` that got a node, as the log says them: each
    Connect line, and the calls that ended in the login counted in one."""
    calls = len(re.findall(r"Connect node \d+ from %s:\d+ over" % host, log))
    for n in re.findall(r"(\d+) more calls? from %s ended in the login" % host, log):
        calls += int(n)
    return calls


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


def stop_with_status_0(system):
    """Stops the server, which must end with status 0; how long it took."""
    status, took = system.stop()
    check(status == 0, "server exit status %r" % (status,))
    return took


def stop_cleanly(system):
    took = stop_with_status_0(system)
    check(took < 5.0, "the server took %.1f s to stop" % took)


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


def terminal_settings_kept_on(s, call, goodbye, wait):
    """Menu entry T: code page 437 chosen, tried on the test pattern and kept
    with Y; the next call's form comes in code page 437 and the log names
    the choice.  `s` is a system with Anna Berg whose server runs;
    `call()` gives a client of Anna Berg's at the menu, `goodbye(c)` ends
    its call, and `wait` names the client's method that waits for a text
    the line's client shows."""
    c = call()
    c.send("T")
    c.wait_for("Enter keeps it:")
    c.send("2")
    c.wait_for("A automatic, F fixed")
    c.send("\r")
    getattr(c, wait)("Keep these settings (Y/N)?")
    pattern = bytes(c.data[c.data.rfind(b"Test pattern"):])
    check(b"\xc9\xcd\xcd\xcd\xcb" in pattern, pattern)
    c.send("y")
    getattr(c, wait)("Terminal settings kept.")
    goodbye(c)

    again = call()
    s.wait_log(r"Terminal settings of Anna Berg: code page 437, window automatic")
    start = len(again.data)
    again.send("P")
    getattr(again, wait)("Your Profile", timeout=15)
    again.settle(0.5)
    form = bytes(again.data[start:])
    check(b"\xe2\x95" not in form and b"\xe2\x96" not in form, "UTF-8 in the form: %r" % form[:200])
    check(any(b >= 0x80 for b in form), "no code page 437 glyph in the form")
    leave_editor(again)
    goodbye(again)
    stop_cleanly(s)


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


def silent_connection(port, source="127.0.0.1"):
    """A TCP connection from `source` to the server that sends nothing."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind((source, 0))
    sock.settimeout(10)
    sock.connect(("127.0.0.1", port))
    return sock


def closed_without_a_byte(sock, timeout=10.0):
    """True when the server closed `sock` without sending anything."""
    sock.settimeout(timeout)
    try:
        return sock.recv(4096) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def refusals(log, reason):
    """The server's refusal lines for `reason`, and how many refused
    connections they count together (a line for the first of a second,
    "(and N more ... before)" and "Refused N more connections" for the rest)."""
    lines = [l for l in log.splitlines() if "Refused" in l and reason in l]
    counted = 0
    for l in lines:
        m = re.search(r"Refused (\d+) more connections? from", l)
        counted += int(m.group(1)) if m else 1
        m = re.search(r"\(and (\d+) more connections? from", l)
        counted += int(m.group(1)) if m else 0
    return lines, counted


class Skip(Exception):
    """The scenario cannot run on this machine (a part it needs is missing):
    "skip: REASON" instead of "ok"."""


def in_group(group):
    """Puts a scenario into a group of its own, whose tests' names begin
    with `group` instead of the script's."""
    def mark(fn):
        fn.scenario_group = group
        return fn
    return mark


def run_scenarios(scenarios_globals, group):
    """The command line of a scenario script: BINARY SCENARIO, each
    scenario_NAME of the script's globals one; "ok" when it held.  With
    --list, every scenario as GROUP NAME, one a line (`group` unless the
    scenario is marked with another): the tests are made from this list,
    so that a scenario is named in its script only."""
    scenarios = {name[len("scenario_"):]: fn for name, fn in scenarios_globals.items()
                 if name.startswith("scenario_") and callable(fn)}
    if sys.argv[1:] == ["--list"]:
        for name, fn in sorted(scenarios.items()):
            print("%s %s" % (getattr(fn, "scenario_group", group), name))
        return
    faulthandler.dump_traceback_later(int(os.environ.get("SCENARIO_TRACE_AFTER", "0")) or 100000)
    if len(sys.argv) != 3 or sys.argv[2] not in scenarios:
        print("usage: %s BINARY {%s} | --list" % (os.path.basename(sys.argv[0]), ",".join(sorted(scenarios))))
        sys.exit(2)
    try:
        scenarios[sys.argv[2]](sys.argv[1])
    except Skip as why:
        print("skip: %s" % why)
        return
    print("ok")

#!/usr/bin/python3
"""The sysop's tools on the nodes on line, one scenario per call:

    sysop_scenarios.py BINARY SCENARIO

Each scenario makes a system of its own with a server on loopback (and,
where it needs one, the console on a pseudo-terminal), puts callers on
line and runs `who`, `time`, `kick`, `send`, `spy` and `monitor` as a
sysop would.  Exit
status 0 when everything held; the failing check is printed otherwise.
"""

import json
import os
import re
import signal
import socket
import stat
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PtySession  # noqa: E402
from scenario_support import (SYSOP_PASSWORD, System, check, goodbye, leave_editor,  # noqa: E402
                              login, open_editor, run_scenarios, stop_cleanly)


def console_of(s, name, password):
    """`pelorand local --user NAME` on an 80 x 25 terminal, the password
    typed at its prompt."""
    c = PtySession([s.binary, "--system", s.dir, "local", "--user", name], name="console")
    c.wait_for("Password", timeout=15)
    c.send(password + "\r")
    return c


def ended(process, timeout=10):
    """The process's exit status once it ends, killed when it does not."""
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return "still running"


class PtyTool(PtySession):
    """One of the sysop's commands on a pseudo-terminal of 80 columns and
    `rows` rows; `leave_keys` ends it."""

    def __init__(self, s, args, rows, leave_keys):
        super().__init__([s.binary, "--system", s.dir] + args, (80, rows), name=args[0])
        self.leave_keys = leave_keys

    def look(self, row, col=0):
        """How the cell shows: (reverse, bold, foreground) as pyte has them."""
        self.pump(0)
        cell = self.screen.buffer[row][col]
        return (cell.reverse, cell.bold, cell.fg)

    def leave(self):
        return super().leave(self.leave_keys)


class Spy(PtyTool):
    """`pelorand spy NODE`; Ctrl-] q leaves."""

    def __init__(self, s, node, rows=26):
        super().__init__(s, ["spy", str(node)], rows, b"\x1dq")


class ScreenMonitor(PtyTool):
    """`pelorand monitor` on an 80 x 25 terminal; q leaves."""

    def __init__(self, s):
        super().__init__(s, ["monitor"], 25, b"q")


class PlainMonitor:
    """`pelorand monitor` with its output in a pipe: one line per change."""

    def __init__(self, s):
        self.process = subprocess.Popen([s.binary, "--system", s.dir, "monitor"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.decode("utf-8", errors="replace").rstrip("\n"))

    def matching(self, pattern):
        return [line for line in list(self.lines) if re.search(pattern, line)]

    def wait_line(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.matching(pattern)
            if found:
                return found[0]
            time.sleep(0.05)
        raise AssertionError("no %r from the monitor:\n%s" % (pattern, "\n".join(self.lines)))

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = ended(self.process)
        self.reader.join(timeout=5)
        return status


def same_screen(caller, spy, what, timeout=10.0):
    """The spy's 80 x 25 rows become the caller's."""
    deadline = time.monotonic() + timeout
    while True:
        caller.settle(0.2)
        theirs, ours = caller.rows(), spy.rows()[:25]
        if theirs == ours:
            return
        if time.monotonic() > deadline:
            diff = ["%2d caller |%s|\n   spy    |%s|" % (i, a, b)
                    for i, (a, b) in enumerate(zip(theirs, ours)) if a != b]
            raise AssertionError("%s: the spy shows another screen:\n%s" % (what, "\n".join(diff)))
        time.sleep(0.1)


def who(s):
    return json.loads(s.run(["who", "--json"]))


def node_of(nodes, number):
    found = [n for n in nodes if n["node"] == number]
    check(len(found) == 1, "node %d is not listed once: %s" % (number, nodes))
    return found[0]


def wait_who(s, test, what, timeout=10.0):
    """`who --json` until `test` holds of its list."""
    deadline = time.monotonic() + timeout
    while True:
        nodes = who(s)
        if test(nodes):
            return nodes
        if time.monotonic() > deadline:
            raise AssertionError("%s: who lists %s" % (what, nodes))
        time.sleep(0.1)


def run_failing(s, args):
    r = subprocess.run([s.binary, "--system", s.dir] + args, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    return r.returncode, r.stderr.decode(errors="replace")


def socket_path(s, node):
    return os.path.join(s.dir, "nodes", "node%d.sock" % node)


# ------------------------------------------------------------- scenarios

def scenario_who_telnet_and_console(binary):
    """A telnet caller, a hidden one, and the sysop at the console: each
    listed with its line, address, user, login time, time left and what it
    does; each node's socket only its owner's."""
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Cora Dahl", "pw-cora", "hidden=yes")])
    console = None
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        c = s.caller(encoding="utf-8")
        login(c, "Cora Dahl", "pw-cora")
        console = console_of(s, "Sysop", SYSOP_PASSWORD)
        nodes = wait_who(s, lambda ns: len(ns) == 3 and all(n["user"] for n in ns),
                         "three callers logged in")
        anna, cora, sysop = node_of(nodes, 1), node_of(nodes, 2), node_of(nodes, 3)
        for node, line, peer, user, hidden in [(anna, "telnet", "127.0.0.1", "Anna Berg", False),
                                              (cora, "telnet", "127.0.0.1", "Cora Dahl", True),
                                              (sysop, "console", "console", "Sysop", False)]:
            got = (node["line"], node["peer"], node["user"], node["hidden"])
            check(got == (line, peer, user, hidden), "node %d: %r" % (node["node"], node))
            check(re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$", node["since"] or ""),
                  "node %d since: %r" % (node["node"], node))
        check(anna["time_left"] == 60 and anna["activity"] == "In the main menu", anna)
        # The sysop's level has no limits entry of its own: no limit.
        check(sysop["time_left"] is None or sysop["time_left"] > 60, sysop)
        table = s.run(["who"])
        for pattern in [r"(?m)^\s+1\s+telnet\s+127\.0\.0\.1\s+Anna Berg\s+\d\d:\d\d\s+60\s+In the main menu$",
                        r"(?m)^\s+2\s+telnet\s+127\.0\.0\.1\s+Cora Dahl \(hidden\)\s",
                        r"(?m)^\s+3\s+console\s+console\s+Sysop\s"]:
            check(re.search(pattern, table), "%r not in:\n%s" % (pattern, table))
        for node in (1, 2, 3):
            mode = os.stat(socket_path(s, node)).st_mode
            check(stat.S_ISSOCK(mode) and stat.S_IMODE(mode) == 0o600,
                  "node %d's socket: %o" % (node, mode))
        goodbye(c)
        wait_who(s, lambda ns: [n["node"] for n in ns] == [1, 3], "Cora gone")
        check(not os.path.exists(socket_path(s, 2)), "the socket outlived its call")
        console.close()
        console = None
        wait_who(s, lambda ns: [n["node"] for n in ns] == [1], "the console gone")
        check(not os.path.exists(socket_path(s, 3)), "the console's socket outlived it")
        goodbye(a)
        check(s.run(["who"]).strip() == "Nobody is on line.", s.run(["who"]))
        stop_cleanly(s)
    finally:
        if console:
            console.close()
        s.cleanup()


def scenario_time_in_who(binary):
    """time +5 and -N show in who at once; past the time left the call
    ends as a used-up day does."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        check(node_of(who(s), 1)["time_left"] == 60, who(s))
        out = s.run(["time", "1", "+5"])
        check("Node 1: 65 min left today" in out, out)
        check(node_of(who(s), 1)["time_left"] == 65, who(s))
        out = s.run(["time", "1", "-15"])
        check("Node 1: 50 min left today" in out, out)
        check(node_of(who(s), 1)["time_left"] == 50, who(s))
        s.wait_log(r"node 1  The sysop gave 5 min")
        for bad in (["time", "1", "five"], ["time", "2", "+5"], ["kick", "2"], ["send", "2", "hi"]):
            status, err = run_failing(s, bad)
            check(status != 0 and err.startswith("pelorand: "), "%s: %d %r" % (bad, status, err))
        s.run(["time", "1", "-50"])
        # The call ends 7 to 9 s after the request on an idle machine; a
        # loaded one takes longer.
        a.wait_for("Your time for today is used up.", timeout=30)
        a.wait_closed()
        wait_who(s, lambda ns: ns == [], "the call ended")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_kick(binary):
    """kick ends the call as inactivity does: the caller's last line, the
    record saved with the call counted, the node free for the next one."""
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        open_editor(a)  # the words go on a cleared screen, not over the form
        out = s.run(["kick", "1", "--message", "Maintenance now, back at noon."])
        check("Node 1: the call ends" in out, out)
        a.wait_for("Maintenance now, back at noon.")
        a.wait_closed()
        shown = [row.rstrip() for row in a.rows() if row.strip()]
        check(shown == ["Maintenance now, back at noon."], "\n".join(a.rows()))
        s.wait_log(r"node 1  Call ended by the sysop")
        s.wait_log(r"node 1  Call ended: Anna Berg: Maintenance now, back at noon\.")
        s.wait_log(r"node 1  Logoff of Anna Berg")
        s.wait_log(r"Disconnect node 1")
        check(s.user("Anna Berg")["num_calls"] == 1, s.user("Anna Berg"))
        check(who(s) == [], who(s))
        b = s.caller(encoding="utf-8")
        login(b, "Bert Brandt", "pw-bert")
        check(node_of(who(s), 1)["user"] == "Bert Brandt", who(s))
        # Without a message, the usual words.
        s.run(["kick", "1"])
        b.wait_for("The sysop has ended your call. Goodbye!")
        b.wait_closed()
        # The sysop's KICKED screen in their place, a kick's words below it.
        with open(os.path.join(s.dir, "text", "KICKED.ASC"), "w") as f:
            f.write("Overboard!\r\n")
        for words in ([], ["--message", "Back at noon."]):
            c = s.caller(encoding="utf-8")
            login(c, "Bert Brandt", "pw-bert")
            s.run(["kick", "1"] + words)
            c.wait_for("Overboard!")
            c.wait_closed()
            shown = [row.rstrip() for row in c.rows() if row.strip()]
            check(shown == ["Overboard!"] + words[1:], "\n".join(c.rows()))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_chat(binary):
    """`pelorand chat NODE`: the caller's screen split in two with the
    banner, each side's typing shown on both (the caller's above, the
    sysop's below), the caller's time standing still, Esc on the sysop's
    side ending it with the caller's screen as it was; from a spy,
    Ctrl-] c opens it too."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        before = [row.rstrip() for row in a.rows()]
        chat = PtyTool(s, ["chat", "1"], 26, b"\x1dq")
        a.wait_for("The sysop is chatting with you")
        chat.wait_for("The sysop is chatting with you")
        check(a.rows()[12].startswith(" The sysop is chatting with you"), a.text())
        chat.send(b"Hello Anna\r")
        a.wait_for("Hello Anna")
        check(a.rows()[13].rstrip() == "Hello Anna", a.text())
        a.send("Hi sysop")
        chat.wait_for("Hi sysop")
        a.wait_for("Hi sysop")
        check(chat.rows()[0].rstrip() == "Hi sysop", chat.text())
        check(a.rows()[0].rstrip() == "Hi sysop", a.text())
        # The menu's keys are text now: nothing of the call sees them.
        a.send("G")
        chat.wait_for("Hi sysopG")
        s.wait_log(r"node 1  The sysop chats with the caller")
        doing = {n["node"]: n["activity"] for n in json.loads(s.run(["who", "--json"]))}
        check(doing == {1: "Chatting with the sysop"}, doing)
        chat.send(b"\x1b")
        a.wait_for("Your choice")
        deadline = time.monotonic() + 10
        while [row.rstrip() for row in a.rows()] != before and time.monotonic() < deadline:
            a.pump(0.1)
        check([row.rstrip() for row in a.rows()] == before,
              "not put back:\n%s\n---\n%s" % ("\n".join(before), a.text()))
        s.wait_log(r"node 1  The chat with the sysop ended")
        doing = {n["node"]: n["activity"] for n in json.loads(s.run(["who", "--json"]))}
        check(doing == {1: "In the main menu"}, doing)
        chat.leave()
        # A spy asks for it with Ctrl-] c; the spy leaving ends it.
        spy = Spy(s, 1)
        spy.wait_for("Your choice")
        spy.send(b"\x1dc")
        a.wait_for("The sysop is chatting with you")
        spy.leave()
        a.wait_for("Your choice")
        # The monitor: Enter on the node's row chats; Esc ends the chat,
        # Ctrl-] q goes back to the table.
        monitor = ScreenMonitor(s)
        monitor.wait_match(r"(?m)^\s+1\s+telnet\s+Anna Berg")
        monitor.send(b"\r")
        a.wait_for("The sysop is chatting with you")
        monitor.wait_for("The sysop is chatting with you")
        monitor.send(b"From the monitor\r")
        a.wait_for("From the monitor")
        monitor.send(b"\x1b")
        a.wait_for("Your choice")
        monitor.send(b"\x1dq")
        monitor.wait_for("nodes on line")
        monitor.leave()
        goodbye(a)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_chat_plain(binary):
    """A caller whose record has ANSI off chats in lines, "Sysop:" and the
    caller's name before each, and gets no escape code."""
    s = System(binary, users=[("Anna Berg", "pw-anna", "ansi=no")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        logged_in = len(a.data)
        chat = PtyTool(s, ["chat", "1"], 26, b"\x1dq")
        a.wait_for("The sysop is chatting with you")
        chat.send(b"Hello Anna\r")
        a.wait_for("Sysop: Hello Anna")
        a.send("Hi sysop")
        chat.wait_for("Anna Berg: Hi sysop")
        chat.send(b"\x1b")
        a.wait_for("The chat with the sysop is over.")
        check(b"\x1b" not in bytes(a.data[logged_in:]), bytes(a.data[logged_in:]))
        chat.leave()
        goodbye(a)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_send(binary):
    """A message waits for the caller's next menu, shown once."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        s.run(["send", "1", "Das System geht um 12 Uhr außer Betrieb."])
        a.send("W")
        a.wait_for("Press any key")
        check("Message from the sysop" not in a.text(), a.text())
        a.send(" ")
        a.wait_for("Your choice")
        a.wait_for("Message from the sysop: Das System geht um 12 Uhr außer Betrieb.")
        a.send("W")
        a.wait_for("Press any key")
        a.send(" ")
        a.wait_for("Your choice")
        a.settle(0.3)
        check("Message from the sysop" not in a.text(), "shown twice:\n" + a.text())
        goodbye(a)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_killed_node(binary):
    """A node killed with SIGKILL leaves its socket behind; the next
    caller on that node number gets a socket of its own and who finds it."""
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        pid = int(open(os.path.join(s.dir, "nodes", "node1.lock")).read().split()[0])
        os.kill(pid, signal.SIGKILL)
        a.wait_closed()
        s.wait_log(r"Disconnect node 1")
        check(os.path.exists(socket_path(s, 1)), "the killed node's socket is gone: nothing tested")
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(socket_path(s, 1))
            raise AssertionError("somebody still listens on the killed node's socket")
        except ConnectionRefusedError:
            pass
        finally:
            probe.close()
        check(who(s) == [], who(s))
        b = s.caller(encoding="utf-8")
        login(b, "Bert Brandt", "pw-bert")
        nodes = who(s)
        check(node_of(nodes, 1)["user"] == "Bert Brandt" and node_of(nodes, 1)["line"] == "telnet",
              nodes)
        s.run(["time", "1", "+1"])
        check(node_of(who(s), 1)["time_left"] == 61, who(s))
        goodbye(b)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_spy(binary):
    """Two spies see the caller's screen at each step; a cursor key from a
    spy moves the caller's bar; Ctrl-PgDn takes a minute in the editor's
    list and nothing in the menu; leaving a spy leaves the call on."""
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    spies = []
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        spies = [Spy(s, 1), Spy(s, 1, rows=25)]
        for spy in spies:
            same_screen(a, spy, "the menu")
        spies[0].wait_for("Node 1  Anna Berg  60 min left  Ctrl-] q leaves")
        check(spies[0].rows()[25].startswith(" Node 1  Anna Berg"), spies[0].rows())
        # The row in the terminal's colours swapped to its end, nothing of
        # it left on the form above.
        check(spies[0].look(25, 1) == (True, False, "default") and spies[0].look(25, 79)[0],
              (spies[0].look(25, 1), spies[0].look(25, 79)))
        open_editor(a)
        for spy in spies:
            same_screen(a, spy, "the editor")
        # The spy's Down moves the bar off Alias: the caller's Enter edits
        # the field below it.
        spies[0].send(b"\x1b[B")
        time.sleep(0.5)
        for spy in spies:
            same_screen(a, spy, "the bar moved")
        a.send("\r")
        a.settle(0.3)
        a.send("Bremen\r")
        a.wait_for("Bremen")
        a.settle(0.3)
        same_screen(a, spies[1], "the city typed")
        # Ctrl-PgDn in the list: a minute less; Ctrl-] - the same.
        spies[0].send(b"\x1b[6;5~")
        wait_who(s, lambda ns: ns and ns[0]["time_left"] == 59, "Ctrl-PgDn in the list")
        spies[1].send(b"\x1d-")
        wait_who(s, lambda ns: ns and ns[0]["time_left"] == 58, "Ctrl-] - in the list")
        spies[1].send(b"\x1d+")
        wait_who(s, lambda ns: ns and ns[0]["time_left"] == 59, "Ctrl-] + in the list")
        leave_editor(a)
        check(s.user("Anna Berg")["city"] == "Bremen", s.user("Anna Berg"))
        # Outside a list the keys do nothing to the time, and are not typed.
        spies[0].send(b"\x1b[6;5~\x1b[6;5~")
        time.sleep(1.0)
        check(node_of(who(s), 1)["time_left"] == 59, who(s))
        # Keys the handler does not take are the caller's: W from the spy.
        spies[0].send(b"W")
        a.wait_for("Press any key")
        spies[1].send(b" ")
        a.wait_for("Your choice")
        same_screen(a, spies[0], "back in the menu")
        check(spies[1].leave() == 0, "the spy did not leave")
        check(spies[0].leave() == 0, "the spy did not leave")
        spies = []
        check(node_of(who(s), 1)["user"] == "Anna Berg", who(s))
        goodbye(a)
        stop_cleanly(s)
    finally:
        for spy in spies:
            spy.process.kill()
            spy.process.wait()
        s.cleanup()


def scenario_page(binary):
    """C pages the sysop: a running spy rings and names the node and the
    caller, running monitors (one plain, one on a terminal) show the node
    as the caller logs in, ring for the page, and drop the node when the
    caller leaves; who shows the page.  Past [system] max_sysop_pages the
    caller is told so and nothing rings."""
    s = System(binary, settings={"max_sysop_pages": "2"}, users=[("Anna Berg", "pw-anna")])
    plain = screen = spy = None
    try:
        s.start()
        plain = PlainMonitor(s)
        screen = ScreenMonitor(s)
        plain.wait_line(r"^heading\s+Node\s+Line\s+From\s+User")
        screen.wait_for("Nobody is on line.")
        check(screen.look(0, 1)[0] and screen.look(0, 79)[0] and not screen.look(2)[0],
              "the monitor's title is not reversed across the row alone")
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        plain.wait_line(r"^(came|changed)\s+1\s+telnet\s+127\.0\.0\.1\s+Anna Berg\s+\d\d:\d\d\s+60\s+"
                        r"In the main menu$")
        screen.wait_match(r"(?m)^\s+1\s+telnet\s+Anna Berg\s+60\s+In the main menu$")
        check(node_of(who(s), 1)["pages"] == 0 and node_of(who(s), 1)["paged"] is None, who(s))
        spy = Spy(s, 1)
        same_screen(a, spy, "the menu")
        check(b"\a" not in spy.data + screen.data, "a bell before any page")

        a.send("C")
        a.wait_for("The sysop has been paged.")
        spy.wait_for("Node 1: Anna Berg pages the sysop")
        check(spy.data.count(b"\a") == 1, "the spy's bells: %d" % spy.data.count(b"\a"))
        plain.wait_line(r"^page\s+\d\d:\d\d:\d\d  Node 1: Anna Berg pages the sysop$")
        screen.wait_for("Node 1: Anna Berg pages the sysop")
        # The heading bright, the paged node bright yellow, the page bright red.
        rows = screen.rows()
        node_row = next(i for i, row in enumerate(rows) if re.match(r"\s+1\s+telnet", row))
        page_row = next(i for i, row in enumerate(rows) if "pages the sysop" in row)
        check(screen.look(2, 3) == (False, True, "default"), screen.look(2, 3))
        check(screen.look(node_row, 3) == (False, True, "brown"), screen.look(node_row, 3))
        check(screen.look(page_row) == (False, True, "red"), screen.look(page_row))
        check(re.search(r"(?m)^\s+1\s+telnet\s+Anna Berg\s+60\s+\d\d:\d\d\s+In the main menu$",
                        "\n".join(screen.rows())), "\n".join(screen.rows()))
        check(screen.data.count(b"\a") == 1, "the monitor's bells: %d" % screen.data.count(b"\a"))
        s.wait_log(r"node 1  Anna Berg pages the sysop \(1 of 2\)")
        node = node_of(who(s), 1)
        check(node["pages"] == 1 and re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$",
                                             node["paged"] or ""), node)
        table = s.run(["who"])
        check(re.search(r"(?m)^\s+1\s+telnet\s+127\.0\.0\.1\s+Anna Berg \(paged \d\d:\d\d\)\s", table),
              table)

        a.send("C")
        s.wait_log(r"node 1  Anna Berg pages the sysop \(2 of 2\)")
        deadline = time.monotonic() + 10
        while len(plain.matching(r"^page ")) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
        check(len(plain.matching(r"^page ")) == 2, "\n".join(plain.lines))

        # The limit: told, and no page.
        a.send("C")
        a.wait_for("No more pages to the sysop during this call.")
        same_screen(a, spy, "the limit told")
        check(spy.data.count(b"\a") == 2, "the spy's bells: %d" % spy.data.count(b"\a"))
        check(node_of(who(s), 1)["pages"] == 2, who(s))
        check("(3 of 2)" not in s.log(), s.log())

        goodbye(a)
        plain.wait_line(r"^gone\s+1$")
        # The page stays listed under the table.
        screen.wait_for("Nobody is on line.")
        check(len(plain.matching(r"^page ")) == 2, "\n".join(plain.lines))
        check(screen.data.count(b"\a") == 2, "the monitor's bells: %d" % screen.data.count(b"\a"))
        check(spy.process.wait(timeout=10) == 0, "the spy did not end with the call")
        spy.close()
        spy = None
        status = screen.leave()
        screen = None
        check(status == 0, "the monitor's exit status %r" % (status,))
        status = plain.stop()
        plain = None
        check(status == 0, "the plain monitor's exit status %r" % (status,))
        stop_cleanly(s)
    finally:
        for tool in (plain, screen, spy):
            if tool is not None and tool.process.poll() is None:
                tool.process.kill()
                tool.process.wait()
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Sysop")

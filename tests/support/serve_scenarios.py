#!/usr/bin/python3
"""The sysop's side of `pelorand serve`, one scenario per call:

    serve_scenarios.py BINARY SCENARIO

What a sysop running the server sees and does: the calls shown on a
terminal's standard error, the log reopened after a rotation, the store
backed up and read while callers are on line.  Exit status 0 when
everything held; the failing check is printed otherwise.
"""

import errno
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import (System, check, login, open_editor, edit_field, leave_editor,  # noqa: E402
                              goodbye, node_pids, run_scenarios, stop_cleanly)


class Terminal:
    """A pseudo-terminal to give the server as its standard error."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.seen = b""

    def fill(self):
        """Writes until the terminal takes no more, as one nobody reads."""
        fd = os.open(os.ttyname(self.slave), os.O_WRONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            while True:
                os.write(fd, b"." * 63 + b"\n")
        except BlockingIOError:
            pass
        finally:
            os.close(fd)

    def read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except BlockingIOError:
                break
            except OSError as e:
                if e.errno == errno.EIO:
                    break
                raise
            if not chunk:
                break
            self.seen += chunk
        return self.seen.decode(errors="replace")

    def wait_for(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.read()):
                return
            time.sleep(0.05)
        raise AssertionError("no %r on the terminal:\n%s" % (pattern, self.read()))

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def start_on_terminal(s, terminal, *extra):
    """Starts the server with its standard error on `terminal`."""
    s.server = subprocess.Popen(
        [s.binary, "--system", s.dir, "serve", "--listen", "127.0.0.1:0", "--ssh", "off", "--web", "off"] + list(extra),
        stdout=subprocess.PIPE, stderr=terminal.slave)
    line = s.server.stdout.readline().decode()
    m = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
    check(m, "the server did not start: %r" % line)
    s.port = int(m.group(1))
    # stop() closes both pipes of the server; this one is the terminal's.
    s.server.stderr = open(os.devnull, "rb")


def one_call(s, name, password):
    c = s.caller(encoding="utf-8")
    login(c, name, password)
    goodbye(c)
    s.wait_log(r"Disconnect node 1")


# ------------------------------------------------------------- scenarios

def read_until(sock, text):
    """What `sock` gave until it held `text` or the server hung up."""
    seen = b""
    while text not in seen:
        chunk = sock.recv(4096)
        if not chunk:
            break
        seen += chunk
    return seen


def scenario_calls_on_terminal(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    t = Terminal()
    try:
        start_on_terminal(s, t)
        one_call(s, "Anna Berg", "pw-anna")
        # The log's own lines, one for each step of the call, in order.
        t.wait_for(r"Disconnect node 1")
        shown = [line for line in t.read().splitlines() if line.strip()]
        steps = [r"system  Connect node 1 from 127\.0\.0\.1:\d+ over telnet$",
                 r"node 1  Login Anna Berg from 127\.0\.0\.1 ",
                 r"system  Disconnect node 1 from 127\.0\.0\.1:\d+$"]
        at = 0
        for step in steps:
            while at < len(shown) and not re.search(step, shown[at]):
                at += 1
            check(at < len(shown), "no %r after the earlier steps on the terminal:\n%s" % (step, t.read()))
            check(shown[at] + "\n" in s.log(), "%r is not the log's line:\n%s" % (shown[at], s.log()))
        check("Starting Pelorand" not in t.read() and "Logoff" not in t.read(),
              "more than the call's steps:\n" + t.read())
        stop_cleanly(s)
    finally:
        s.cleanup()
        t.close()


def scenario_quiet_terminal(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna")])
    t = Terminal()
    try:
        start_on_terminal(s, t, "--quiet")
        one_call(s, "Anna Berg", "pw-anna")
        stop_cleanly(s)
        check(re.search(r"Login Anna Berg", s.log()), s.log())
        check(t.read() == "", "--quiet showed:\n" + t.read())
    finally:
        s.cleanup()
        t.close()


def scenario_full_terminal(binary):
    """A terminal that nobody reads holds up neither the server nor a call."""
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    t = Terminal()
    try:
        t.fill()
        start_on_terminal(s, t)
        one_call(s, "Anna Berg", "pw-anna")
        c = s.caller(encoding="utf-8")
        login(c, "Bert Brandt", "pw-bert")
        goodbye(c)
        s.wait_log(r"Disconnect node 1 .*\n(.*\n)*.*Disconnect node 1")
        stop_cleanly(s)
    finally:
        s.cleanup()
        t.close()


def scenario_log_reopened_on_sighup(binary):
    s = System(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        a = s.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        path = os.path.join(s.dir, "pelorand.log")
        rotated = path + ".1"
        os.rename(path, rotated)
        s.server.send_signal(signal.SIGHUP)
        # The server's next line: a second caller's connect.
        b = s.caller(encoding="utf-8")
        b.wait_for("Name:")
        s.wait_log(r"system  Connect node 2 from")
        # The node on line since before the rotation: its editor's start.
        open_editor(a)
        s.wait_log(r"node 1  Starting Pelorand")
        leave_editor(a)
        goodbye(a)
        s.wait_log(r"node 1  Logoff of Anna Berg")
        s.wait_log(r"system  Disconnect node 1")
        old = open(rotated, encoding="utf-8").read()
        check(re.search(r"node 1  Login Anna Berg", old), "the rotated log lost its lines:\n" + old)
        for line in ["Connect node 2", "Starting Pelorand", "Logoff of Anna Berg", "Disconnect node 1"]:
            check(line not in old, "%r went to the rotated file:\n%s" % (line, old))
        b.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_backup_while_on_line(binary):
    """The store copied while a caller is on line and saving: the copy is
    a whole store, with what the caller confirmed just before."""
    users = [("User %02d" % i, "pw-%02d" % i) for i in range(30)]
    s = System(binary, settings={"argon2_memory_kib": "8", "argon2_ops": "1",
                                 "min_password_length": "5"},
               users=[("Anna Berg", "pw-anna")] + users)
    try:
        s.start()
        c = s.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        edit_field(c, 1, "Bremen")
        # A copy while the caller waits in the editor, then more, each
        # between two changes the caller confirms: each copy holds the
        # city as confirmed before it, whole.
        copies = []
        cities = ["Bremen"]
        for i in range(4):
            copies.append((os.path.join(s.dir, "copy-%d.db" % i), cities[-1]))
            out = s.run(["backup", copies[-1][0]])
            check("Backed up 32 users to " + copies[-1][0] in out, out)
            if i < 3:
                cities.append("Ort%d" % i)
                c.send("\x1b[B")
                c.settle(0.15)
                c.send("\r")
                c.settle(0.3)
                c.send("\b" * len(cities[-2]) + cities[-1] + "\r")
                c.wait_for(cities[-1])
                c.settle(0.3)
                c.send("\x1b[A")
                c.settle(0.15)
        check(s.run(["user", "list"]).count("node 1") == 1, s.run(["user", "list"]))
        for copy, city in copies:
            restored = System.__new__(System)
            restored.binary = binary
            restored.dir = os.path.join(s.dir, "restored-" + os.path.basename(copy))
            os.mkdir(restored.dir)
            shutil.copy(os.path.join(s.dir, "pelorand.toml"), restored.dir)
            shutil.copy(copy, os.path.join(restored.dir, "users.db"))
            listed = restored.run(["user", "list"])
            names = re.findall(r"^\s+\d+\s+(\S.*?)\s{2,}", listed, re.M)
            expected = ["Sysop", "Anna Berg"] + [name for name, _ in users]
            check(names == expected, "%s lists:\n%s" % (copy, listed))
            anna = restored.user("Anna Berg")
            check(anna["city"] == city and anna["num_calls"] == 1, "%s: %s" % (copy, anna))
        check("User store backed up to " + copies[0][0] in s.log(), s.log())
        leave_editor(c)
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def serve_lines(s, *args):
    """Runs `serve` with the arguments until it has said where each line
    listens (or ended); its stdout lines and the process."""
    server = subprocess.Popen([s.binary, "--system", s.dir, "serve", "--quiet"] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return server


def scenario_each_line_on_its_port(binary):
    s = System(binary)
    try:
        server = serve_lines(s, "--telnet", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--web", "127.0.0.1:0")
        ports = {}
        while len(ports) < 3:
            line = server.stdout.readline().decode()
            if not line:
                raise AssertionError("serve ended: %r" % server.stderr.read())
            m = re.search(r"pelorand serve: (telnet|ssh|web) listening on 127\.0\.0\.1:(\d+)$", line.strip())
            if m:
                ports[m.group(1)] = int(m.group(2))
        check(len(set(ports.values())) == 3, ports)
        with socket.create_connection(("127.0.0.1", ports["ssh"]), timeout=10) as c:
            check(c.recv(64).startswith(b"SSH-2.0-"), "no SSH banner on the SSH port")
        with socket.create_connection(("127.0.0.1", ports["web"]), timeout=10) as c:
            c.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
            check(c.recv(64).startswith(b"HTTP/1.1 200"), "no page on the web port")
        server.send_signal(signal.SIGTERM)
        status = server.wait(timeout=10)
        check(status == 0, "serve's exit status %r: %r" % (status, server.stderr.read()))
        server.stdout.close()
        server.stderr.close()
        # An empty [telnet] listen serves no telnet.
        path = os.path.join(s.dir, "pelorand.toml")
        text = open(path, encoding="utf-8").read()
        text, n = re.subn(r'(?m)^listen = "127\.0\.0\.1:2323"', 'listen = ""', text)
        check(n == 1, "no telnet listen in the configuration")
        open(path, "w", encoding="utf-8").write(text)
        server = serve_lines(s, "--ssh", "127.0.0.1:0", "--web", "off")
        seen = []
        while not any("ssh listening" in line for line in seen):
            line = server.stdout.readline().decode()
            if not line:
                raise AssertionError("serve ended: %r" % server.stderr.read())
            seen.append(line)
        check(not any("telnet" in line for line in seen), seen)
        server.send_signal(signal.SIGTERM)
        status = server.wait(timeout=10)
        check(status == 0, "serve's exit status %r: %r" % (status, server.stderr.read()))
        server.stdout.close()
        server.stderr.close()
        # Nothing at all to serve, and two names for the telnet address.
        for args, status, says in [(["--ssh", "off", "--web", "off"], 1, "every line is off"),
                                   (["--listen", "127.0.0.1:0", "--telnet", "127.0.0.1:0"], 2, "excludes")]:
            r = subprocess.run([s.binary, "--system", s.dir, "serve"] + args, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=10)
            check(r.returncode == status, "%s: status %d" % (args, r.returncode))
            check(says in r.stderr.decode(), "%s: %r" % (args, r.stderr))
    finally:
        s.cleanup()


def scenario_configuration_broken_while_serving(binary):
    """pelorand.toml made invalid under a running server: each line's next
    caller is turned away (the web's at its call: its page is the worker's,
    read at its start), and each node says in the log which file, line and
    key it could not read."""
    s = System(binary)
    try:
        s.start(ssh=True, telnet=True, web=True)
        path = os.path.join(s.dir, "pelorand.toml")
        text = open(path, encoding="utf-8").read()
        text, n = re.subn(r'(?m)^allowed_origins = .*$', 'allowed_origins = "https://ok.example not-an-origin"', text)
        check(n == 1, "no allowed_origins in the configuration")
        open(path, "w", encoding="utf-8").write(text)
        line = 1 + text[:text.index("allowed_origins = ")].count("\n")
        where = re.escape("%s:%d: web.allowed_origins: \"not-an-origin\" is no origin" % (path, line))
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
            c.settimeout(10)
            seen = read_until(c, b"cannot take calls")
            check(b"cannot take calls" in seen, "telnet caller saw %r" % seen)
        with socket.create_connection(("127.0.0.1", s.ssh_port), timeout=10) as c:
            c.sendall(b"SSH-2.0-probe\r\n")
            s.wait_log(r"Cannot take the call from 127\.0\.0\.1:%d: %s" % (c.getsockname()[1], where))
        # The web worker goes on with what it read at its start (until a
        # SIGHUP): the page is answered, and the call's node turns its
        # caller away.
        with socket.create_connection(("127.0.0.1", s.web_port), timeout=10) as c:
            c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            c.settimeout(10)
            check(c.recv(100).startswith(b"HTTP/1.1 200"), "the page under a broken configuration")
        with socket.create_connection(("127.0.0.1", s.web_port), timeout=10) as c:
            c.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1:%d\r\n\r\n"
                       % (s.web_port, s.web_port)).encode())
            c.settimeout(10)
            seen = read_until(c, b"cannot take calls")
            check(seen.startswith(b"HTTP/1.1 101") and b"cannot take calls" in seen, "web caller saw %r" % seen)
            s.wait_log(r"Cannot take the call from 127\.0\.0\.1:%d: %s" % (c.getsockname()[1], where))
        check(len(re.findall(r"Cannot take the call from \S+: " + where, s.log())) == 3, s.log())
        # A worker started again while the file is broken goes on with what
        # the server read at its start: the page does not go dark.
        for worker in node_pids(s.server.pid):
            os.kill(worker, signal.SIGKILL)
        s.wait_log(r"The web worker \(process \d+\) ended \(killed by signal 9\); started again")
        s.wait_log(r"The web worker goes on with the configuration the server started with: " + where)
        deadline = time.monotonic() + 10
        while True:
            try:
                with socket.create_connection(("127.0.0.1", s.web_port), timeout=10) as c:
                    c.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    c.settimeout(10)
                    if c.recv(100).startswith(b"HTTP/1.1 200"):
                        break
            except OSError:
                pass
            check(time.monotonic() < deadline, "no page from the worker started again")
            time.sleep(0.1)
        status, _ = s.stop()
        check(status == 0, "serve's exit status %r" % status)
    finally:
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Serve")

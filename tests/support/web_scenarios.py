#!/usr/bin/python3
"""Callers of `pelorand serve` over the web, one scenario per call:

    web_scenarios.py BINARY SCENARIO

Each scenario makes a system directory of its own, starts the server with
the web line (telnet off) on a free port of 127.0.0.1, plays its callers
(Debian's python3-websockets for the WebSocket, Python's own HTTP client
for the page, Debian's chromium driven by playwright-core for a real
browser), stops the server and checks what the callers saw, the log and
the store.  Exit status 0 when everything held; the failing check is
printed otherwise.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import (HERE, System, calls_in_log, check, check_log, edit_field,  # noqa: E402
                              closed_without_a_byte, goodbye, leave_editor, login, node_pids,
                              open_editor, register, resize_on, run_scenarios,
                              screens_match_on, stop_cleanly, three_tries_on)
from web_client import WebClient  # noqa: E402

import websockets  # noqa: E402


class WebSystem(System):
    """A system served over the web alone."""

    def __init__(self, binary, settings=None, users=(), tls=False):
        super().__init__(binary, settings=settings, users=users)
        self.tls = tls
        if tls:
            self.make_certificate()

    def make_certificate(self):
        """A self-signed certificate for 127.0.0.1, made by openssl."""
        self.cert = os.path.join(self.dir, "web-cert.pem")
        self.key = os.path.join(self.dir, "web-key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", self.key, "-out", self.cert],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(self.key, 0o600)
        self.set_settings({"cert": '"web-cert.pem"', "key": '"web-key.pem"'})

    def set_settings(self, settings):
        """Keys of [web] in the configuration, written in place."""
        path = os.path.join(self.dir, "pelorand.toml")
        text = open(path, encoding="utf-8").read()
        head, web = text.split("\n[web]\n", 1)
        for key, value in settings.items():
            web, n = re.subn(r"(?m)^%s = .*$" % re.escape(key), "%s = %s" % (key, value), web, count=1)
            check(n == 1, "no key %s in [web]" % key)
        open(path, "w", encoding="utf-8").write(head + "\n[web]\n" + web)

    def start(self, env=None):
        super().start(env=env, telnet=False, web=True)
        self.port = self.web_port
        return self.port

    def wait_count(self, text, n, timeout=10.0):
        """Until the log holds `text` at least `n` times."""
        deadline = time.monotonic() + timeout
        while self.log().count(text) < n:
            check(time.monotonic() < deadline, "%r not %d times in the log:\n%s" % (text, n, self.log()))
            time.sleep(0.05)

    def origin(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    def client_tls(self):
        context = ssl.create_default_context(cafile=self.cert)
        return context

    def caller(self, origin=True, **kw):
        """A WebSocket caller; `origin` True sends the page's own."""
        url = "%s://127.0.0.1:%d/ws" % ("wss" if self.tls else "ws", self.port)
        return WebClient(url, origin=self.origin() if origin is True else origin,
                         ssl=self.client_tls() if self.tls else None, **kw)

    def get(self, path, method="GET", headers=None):
        """One HTTP request: status, headers and body."""
        if self.tls:
            conn = http.client.HTTPSConnection("127.0.0.1", self.port, timeout=10, context=self.client_tls())
        else:
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request(method, path, headers=headers or {})
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, dict((k.lower(), v) for k, v in r.getheaders()), body


def refused_status(s, **kw):
    """The HTTP status of a WebSocket upgrade that was refused; None when it
    was accepted."""
    try:
        c = s.caller(**kw)
    except websockets.InvalidStatusCode as e:
        return e.status_code
    c.wait_for("Name:")
    c.close()
    return None


# ------------------------------------------------------------- scenarios

def scenario_login_edit_goodbye(binary):
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller()
        login(c, "anna berg", "pw-anna")
        check("[P] Profile editor" in c.text(), c.text())
        c.send("W")
        c.wait_for("Press any key")
        check(re.search(r"1\s+Anna Berg\s+In the main menu", c.text()), c.text())
        c.send(" ")
        c.wait_for("Your choice")
        open_editor(c)
        edit_field(c, 1, "Bremen")
        leave_editor(c)
        check(s.user("Anna Berg")["city"] == "Bremen", s.user("Anna Berg"))
        goodbye(c)
        check(c.close_code == 1000, "close code %r" % c.close_code)
        check("Thank you for calling, Anna." in c.text(), c.text())
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+")
        check_log(s, [r"Connect node 1 from 127\.0\.0\.1:\d+ over web",
                      r"node 1  Login Anna Berg from 127\.0\.0\.1 \(ANSI, UTF-8, web 80x25\)",
                      r"node 1  Logoff of Anna Berg after 0 min"])
        check(s.user("Anna Berg")["num_calls"] == 1, s.user("Anna Berg"))
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_new_user_window(binary):
    """The size message reaches the log and a new user's record."""
    s = WebSystem(binary, settings={"allow_new_users": "true"})
    try:
        s.start()
        c = s.caller(size=(100, 30))
        c.wait_for("Name:")
        register(c, "Nina Neu", "nina-1")
        leave_editor(c)
        goodbye(c)
        u = s.user("Nina Neu")
        check(u["screen_width"] == 100 and u["screen_length"] == 30, u)
        check(re.search(r"Login Nina Neu .*web 100x30", s.log()), s.log())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_origins(binary):
    """The page's own origin, a listed one and none at all are let in;
    every other is refused before anything of the call happens."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.set_settings({"allowed_origins": '"https://bbs.example.org  http://Other.Example:8080/"'})
        s.start()
        own = s.origin()
        cases = [
            (own, None),
            (own.replace("127.0.0.1", "localhost"), 403),  # another host name is another page
            ("https://bbs.example.org", None),
            ("https://bbs.example.org:443", None),
            ("http://other.example:8080", None),
            ("http://other.example", 403),
            ("https://evil.example", 403),
            ("http://bbs.example.org", 403),  # listed with https only
            ("null", 403),
            (None, None),  # no browser: nothing to protect
        ]
        for origin, want in cases:
            got = refused_status(s, origin=origin)
            check(got == want, "origin %r: status %r, want %r" % (origin, got, want))
        # A page whose name was pointed at 127.0.0.1 (DNS rebinding) sends
        # its own name as Host and Origin alike: refused on loopback.
        upgrade = {"Connection": "Upgrade", "Upgrade": "websocket",
                   "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version": "13"}
        for host in ["evil.example:%d" % s.port, "127.0.0.1.evil.example:%d" % s.port]:
            status, _, body = s.get("/ws", headers=dict(upgrade, Host=host, Origin="http://" + host))
            check(status == 403 and body == b"Not from this page.\n", (host, status, body))
        # A refused one never reached a node.
        # (Calls that end in the login are counted, not each said.)
        let_in = sum(1 for _, want in cases if want is None)
        deadline = time.monotonic() + 10
        while calls_in_log(s.log()) < let_in and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)
        check(calls_in_log(s.log()) == let_in, s.log())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_message_limit(binary):
    """A message of 64 KiB is taken; one byte more closes the connection."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller()
        c.wait_for("Name:")
        c.send_text(" " * (64 * 1024 - 20) + '{"cols":80,"rows":25}'[:20])  # text, not a size: ignored
        c.send(b"\x00" * (64 * 1024))
        c.settle(0.5)
        check(not c.closed, "a message of 64 KiB closed the connection")
        c.send(b"\x00" * (64 * 1024 + 1))
        code = c.wait_closed()
        check(code == 1009, "close code %r" % code)
        s.wait_log(r"Web connection of 127\.0\.0\.1 closed: a message over 64 KiB")
        s.wait_log(r"Disconnect node 1")
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_message_rate(binary):
    """200 messages within a second are taken, the 201st closes; pings
    count as messages."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        for round, flood in enumerate(["messages", "pings"], 1):
            c = s.caller()
            c.wait_for("Name:")
            # What is sent in one go reaches the server within a second.
            async def burst(n):
                for _ in range(n):
                    if flood == "messages":
                        await c.ws.send(b"")
                    else:
                        await c.ws.ping()
            c.loop.run_until_complete(burst(200 - 1))  # the size message was the first
            c.settle(1.2)
            check(not c.closed, "%s: 200 in a second closed the connection" % flood)
            c.loop.run_until_complete(burst(201))
            code = c.wait_closed()
            check(code == 1008, "%s: close code %r" % (flood, code))
            s.wait_count("Web connection of 127.0.0.1 closed: more than 200 messages in a second", round)
            s.wait_count("Disconnect node 1", round)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_text_not_a_size(binary):
    """Text messages that are not a size change nothing and type nothing."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller(size=(90, 28))
        c.wait_for("Name:")
        for text in ["Anna Berg\r", "hello", "", "{}", "[80, 25]", '{"cols": 80}', '{"cols": "120", "rows": 40}',
                     '{"cols": 0, "rows": 25}', '{"cols": 1001, "rows": 25}', '{"cols": 120.5, "rows": 40}',
                     '{"cols": 120, "rows": 40', '{"cols": 120, "rows": 40} x', '\xff\xfe{"cols":1,"rows":1}']:
            c.send_text(text)
        c.settle(0.5)
        check(not c.closed, "a text message closed the connection")
        check("Anna Berg" not in c.text(), "a text message was typed:\n" + c.text())
        login(c, "Anna Berg", "pw-anna")
        check(re.search(r"Login Anna Berg .*web 90x28", s.log()), s.log())
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_drop_mid_line(binary):
    """A connection lost in the middle of a field keeps what was confirmed,
    loses what was being typed, and frees the node."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert")])
    try:
        s.start()
        for end, name, password, city in [("drop", "Anna Berg", "pw-anna", "Bremen"),
                                          ("close", "Bert Brandt", "pw-bert", "Celle")]:
            c = s.caller()
            login(c, name, password)
            open_editor(c)
            edit_field(c, 1, city)
            c.send("\x1b[B\x1b[B")
            c.settle(0.3)
            c.send("\r")
            c.settle(0.3)
            c.send("Nieders")
            c.wait_for("Nieders")
            getattr(c, end)()  # the network gone, or the tab closed
            s.wait_log("Line dropped: " + name)
            s.wait_count("Disconnect node 1", 1 if end == "drop" else 2)
            u = s.user(name)
            check(u["city"] == city and u["state"] == "", (end, u))
        d = s.caller()
        login(d, "Anna Berg", "pw-anna")  # not on line any more, and on node 1 again
        d.send("W")
        d.wait_for("Press any key")
        check(re.search(r"1\s+Anna Berg", d.text()) and not re.search(r"\n\s*2\s", d.text()), d.text())
        d.send(" ")
        d.wait_for("Your choice")
        goodbye(d)
        check(s.user("Anna Berg")["num_calls"] == 2, s.user("Anna Berg"))
        stop_cleanly(s)
    finally:
        s.cleanup()


def fail_until_refused(c, failures=2):
    """Wrong passwords until the address is turned away."""
    for i in range(failures):
        c.wait_for("Name:")
        c.send("Anna Berg\r")
        c.wait_for("Password:")
        c.send("wrong-%d\r" % i)
        c.wait_for("Wrong name or password.")
    c.wait_for("Too many failed logins from your address.")
    c.wait_closed()


def scenario_login_rules(binary):
    """The login's rules are the same as every line's: the grace time, the
    failure limit per address, and a proxy's address believed only when the
    proxy is trusted."""
    # The grace time outlasts the two failures' pauses of 2 s each: the
    # refusal, not the grace time, ends the second caller's login.
    s = WebSystem(binary, settings={"grace_seconds": "5", "failures_per_minute": "2"},
                  users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        c = s.caller()
        c.wait_for("Name:")
        c.wait_for("The time for the login is up.", timeout=10)
        c.wait_closed()

        # Not trusted: X-Forwarded-For changes nothing, 127.0.0.1 is counted.
        c = s.caller(headers={"X-Forwarded-For": "203.0.113.7"})
        fail_until_refused(c)
        log = s.log()
        check(log.count("Failed login from 127.0.0.1") == 2 and "203.0.113.7" not in log, log)
        stop_cleanly(s)

        s.set_settings({"trust_proxy": "true"})
        s.start()
        c = s.caller(headers={"X-Forwarded-For": "198.51.100.1, 203.0.113.9"})
        fail_until_refused(c)
        check(s.log().count("Failed login from 203.0.113.9") == 2, s.log())
        # Another caller behind the same proxy is not refused; one that
        # names no usable address is counted under the proxy's.
        c = s.caller(headers={"X-Forwarded-For": "203.0.113.10"})
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        check(re.search(r"Login Anna Berg from 203\.0\.113\.10 ", s.log()), s.log())
        # 127.0.0.1 failed twice in the first run.
        c = s.caller(headers={"X-Forwarded-For": "not-an-address"})
        c.wait_for("Too many failed logins from your address.")
        c.wait_closed()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_three_tries(binary):
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    three_tries_on(s, s.caller)


def scenario_idle(binary):
    """A request that does not come, and a WebSocket that answers no
    ping, are closed."""
    s = WebSystem(binary, settings={"grace_seconds": "60"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.set_settings({"idle_seconds": "1"})
        s.start()
        raw = socket.create_connection(("127.0.0.1", s.port))
        raw.settimeout(10)
        started = time.monotonic()
        check(raw.recv(100) == b"", "a silent connection got an answer")
        check(time.monotonic() - started < 8, "a silent connection was kept")
        raw.close()
        c = s.caller()
        c.wait_for("Name:")
        time.sleep(3)  # nothing runs the client: the server's ping goes unanswered
        code = c.wait_closed()
        check(code == 1006 or code is None or code >= 1000, "close code %r" % code)
        s.wait_log(r"Web connection of 127\.0\.0\.1 closed: no answer to a ping")
        s.wait_log(r"Disconnect node 1")
        # One that answers stays, through several pings.
        c = s.caller()
        login(c, "Anna Berg", "pw-anna")
        c.settle(3.5)
        check(not c.closed, "a caller that answers pings was cut off")
        goodbye(c)
        stop_cleanly(s)
    finally:
        s.cleanup()


def asset_paths(page):
    """The files the page names, as it names them (beside itself)."""
    return re.findall(r'<(?:script src|link rel="stylesheet" href)="(assets/[^"]+)"', page)


def scenario_http(binary):
    """The page, its files, and what is neither: every file named by its
    hash and kept for good, the page revalidated by its ETag, gzip where
    the client takes it, HEAD as GET without the body."""
    s = WebSystem(binary, settings={"name": '"Ann & Bob\'s <BBS>"'})
    try:
        s.start()
        status, headers, body = s.get("/")
        page = body.decode("utf-8")
        check(status == 200 and headers["content-type"] == "text/html; charset=utf-8", (status, headers))
        check("<title>Ann &amp; Bob's &lt;BBS&gt;</title>" in page, page[:400])
        check(headers["cache-control"] == "no-cache" and headers["vary"] == "Accept-Encoding", headers)
        check(re.fullmatch(r'"[0-9a-f]{16}"', headers["etag"]), headers)
        # Nothing runs that is not one of the page's own files, from beside it.
        check("<script>" not in page and "<style>" not in page, "something inline in the page")
        check(not re.search(r'(src|href)="(?!assets/|data:)', page), "a fetch from elsewhere in the page")
        csp = headers["content-security-policy"]
        check("script-src 'self';" in csp and "default-src 'none'" in csp and "connect-src 'self'" in csp
              and "frame-ancestors 'none'" in csp and "'sha256-" not in csp, csp)
        paths = asset_paths(page)
        check(len(paths) == 5, paths)
        import gzip
        for path in paths:
            check(re.fullmatch(r"assets/[0-9a-f]{16}\.(js|css)", path), path)
            status, h, plain = s.get("/" + path)
            check(status == 200 and h["cache-control"] == "public, max-age=31536000, immutable"
                  and h["vary"] == "Accept-Encoding" and "content-encoding" not in h, (path, status, h))
            check(h["content-type"].startswith("text/javascript" if path.endswith(".js") else "text/css"), h)
            check(b"sourceMappingURL" not in plain and len(plain) > 100, (path, len(plain)))
            status, hz, packed = s.get("/" + path, headers={"Accept-Encoding": "gzip, deflate, br"})
            check(status == 200 and hz["content-encoding"] == "gzip" and hz["vary"] == "Accept-Encoding", hz)
            check(gzip.decompress(packed) == plain and len(packed) < len(plain), path)
            status, hh, nothing = s.get("/" + path, method="HEAD")
            check(status == 200 and nothing == b"" and int(hh["content-length"]) == len(plain), (status, hh))
        # The page: gzip, then a 304 for the ETag of each encoding.
        status, hz, packed = s.get("/", headers={"Accept-Encoding": "gzip"})
        check(status == 200 and hz["content-encoding"] == "gzip" and gzip.decompress(packed) == body, hz)
        for tag, encoding in [(headers["etag"], {}), (hz["etag"], {"Accept-Encoding": "gzip"})]:
            status, h304, nothing = s.get("/", headers=dict(encoding, **{"If-None-Match": tag}))
            check(status == 304 and nothing == b"" and h304["vary"] == "Accept-Encoding"
                  and h304["etag"] == tag, (status, h304))
        status, h200, again = s.get("/", headers={"If-None-Match": '"0000000000000000"'})
        check(status == 200 and again == body, status)
        status, hh, nothing = s.get("/", method="HEAD")
        check(status == 200 and nothing == b"" and int(hh["content-length"]) == len(body)
              and hh["etag"] == headers["etag"] and hh["content-security-policy"] == csp, hh)
        for path, method, want in [("/?x=1", "GET", 200), ("/ws", "GET", 426), ("/other", "GET", 404),
                                   ("/", "POST", 405), ("/", "PUT", 405), ("/" + paths[0], "POST", 405),
                                   ("/assets/0123456789abcdef.js", "GET", 404), ("/status", "GET", 404),
                                   ("/../etc/passwd", "GET", 404)]:
            got, h, _ = s.get(path, method)
            check(got == want, "%s %s: %d, want %d" % (method, path, got, want))
            if want == 405:
                check(h["allow"] == "GET, HEAD", h)
        raw = socket.create_connection(("127.0.0.1", s.port))
        raw.sendall(b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 20000 + b"\r\n\r\n")
        raw.settimeout(10)
        check(raw.recv(100).startswith(b"HTTP/1.1 400"), "a huge header was taken")
        raw.close()
        check("Connect node" not in s.log(), s.log())  # pages take no node
        stop_cleanly(s)
    finally:
        s.cleanup()


def server_children(s):
    """The server's child processes now."""
    return set(node_pids(s.server.pid))


def scenario_pages_take_no_process(binary):
    """A flood of page requests and a slow HTTP client while a WebSocket
    caller edits: the caller goes on, no process is made for a page (the
    server's children stay the worker and the caller's node), and the slow
    client is let go after the request's time."""
    s = WebSystem(binary, settings={"idle_seconds": "3"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        s.get("/")
        children = server_children(s)
        check(len(children) == 1, "the server has %d children with no call" % len(children))
        c = s.caller()
        login(c, "Anna Berg", "pw-anna")
        with_call = server_children(s)
        check(len(with_call) == 2 and children < with_call, (children, with_call))
        slow = socket.create_connection(("127.0.0.1", s.port))
        slow.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")  # and never the blank line
        opened = time.monotonic()
        import threading
        statuses = []
        seen = set()

        def flood():
            for _ in range(60):
                statuses.append(s.get("/")[0])
                seen.update(server_children(s))
        threads = [threading.Thread(target=flood) for _ in range(2)]
        for t in threads:
            t.start()
        open_editor(c)
        edit_field(c, 1, "Kiel")
        for t in threads:
            t.join()
        check(statuses.count(200) == 120, "page answers %r" % sorted(set(statuses)))
        check(seen <= with_call, "processes made during the flood: %r" % (seen - with_call))
        check(closed_without_a_byte(slow, timeout=10) and time.monotonic() - opened >= 2.5,
              "the slow client was not let go after its request's time")
        leave_editor(c)
        goodbye(c)
        check(s.user("Anna Berg")["city"] == "Kiel", s.user("Anna Berg"))
        check(s.log().count("Connect node") == 1, s.log())
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_connections_per_address(binary):
    """An address has connections_per_address connections served at once;
    one more waits at the accept, unanswered, until one of them ends; a
    trusted proxy's address has no such cap."""
    s = WebSystem(binary, settings={"connections_per_address": "2", "idle_seconds": "30"})
    try:
        s.start()
        slow = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(2)]
        for sock in slow:
            sock.sendall(b"GET / HTTP/1.1\r\n")
        waiting = socket.create_connection(("127.0.0.1", s.port))
        waiting.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        waiting.settimeout(1.5)
        try:
            got = waiting.recv(100)
            check(False, "a third connection was answered at once: %r" % got)
        except socket.timeout:
            pass
        slow[0].close()
        waiting.settimeout(10)
        check(waiting.recv(100).startswith(b"HTTP/1.1 200"), "the waiting connection was not answered")
        waiting.close()
        slow[1].close()
        check(s.get("/")[0] == 200, "the page after the slow clients left")
        stop_cleanly(s)
    finally:
        s.cleanup()
    # Behind a trusted proxy every caller has the proxy's address: no cap.
    s = WebSystem(binary, settings={"connections_per_address": "2", "idle_seconds": "30",
                                    "trust_proxy": "true"})
    try:
        s.start()
        slow = [socket.create_connection(("127.0.0.1", s.port)) for _ in range(3)]
        for sock in slow:
            sock.sendall(b"GET / HTTP/1.1\r\n")
        check(s.get("/")[0] == 200, "a proxy's fourth connection was held")
        for sock in slow:
            sock.close()
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_worker_restarts(binary):
    """The worker killed in the middle of a call: the call goes on to its
    end, the server starts a worker again, which serves the page and new
    calls."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna"), ("Ben Ode", "pw-ben")])
    try:
        s.start()
        s.get("/")
        (worker,) = server_children(s)
        c = s.caller()
        login(c, "Anna Berg", "pw-anna")
        os.kill(worker, signal.SIGKILL)
        s.wait_log(r"The web worker \(process %d\) ended \(killed by signal 9\); started again" % worker)
        open_editor(c)
        edit_field(c, 1, "Kiel")
        leave_editor(c)
        deadline = time.monotonic() + 10
        while True:
            try:
                if s.get("/")[0] == 200:
                    break
            except OSError:
                pass
            check(time.monotonic() < deadline, "no page after the worker ended")
            time.sleep(0.1)
        d = s.caller()
        login(d, "Ben Ode", "pw-ben")
        goodbye(d)
        goodbye(c)
        check(s.user("Anna Berg")["city"] == "Kiel", s.user("Anna Berg"))
        s.wait_log(r"Disconnect node 1 from 127\.0\.0\.1")
        stop_cleanly(s)
    finally:
        s.cleanup()


def health(s, method="GET"):
    status, headers, body = s.get("/healthz", method)
    check(headers["content-type"] == "application/json" and headers["cache-control"] == "no-store", headers)
    return status, (json.loads(body) if body else None)


def scenario_healthz(binary):
    """/healthz with a node free, with every node taken, with the store
    gone; HEAD alike; no version unless asked for."""
    s = WebSystem(binary, settings={"nodes": "1"}, users=[("Anna Berg", "pw-anna")])
    try:
        s.start()
        status, answer = health(s)
        check(status == 200 and answer == {"status": "ok", "nodes_in_use": 0, "nodes_free": 1, "store": True},
              (status, answer))
        check(health(s, "HEAD") == (200, None), "HEAD")
        c = s.caller()
        login(c, "Anna Berg", "pw-anna")
        time.sleep(5.2)  # the last look is at most 5 s old
        status, answer = health(s)
        check(status == 503 and answer == {"status": "busy", "nodes_in_use": 1, "nodes_free": 0, "store": True},
              (status, answer))
        goodbye(c)
        os.rename(os.path.join(s.dir, "users.db"), os.path.join(s.dir, "users.db.away"))
        time.sleep(5.2)
        status, answer = health(s)
        check(status == 503 and answer["status"] == "store_down" and answer["store"] is False, (status, answer))
        check(health(s, "HEAD")[0] == 503, "HEAD with the store gone")
        os.rename(os.path.join(s.dir, "users.db.away"), os.path.join(s.dir, "users.db"))
        s.server.send_signal(signal.SIGTERM)
        s.server.wait(timeout=10)
        s.server.stdout.close()
        s.server.stderr.close()
        s.server = None
        s.set_settings({"health_version": "true"})
        s.start()
        status, answer = health(s)
        program = subprocess.run([binary, "--version"], stdout=subprocess.PIPE, check=True).stdout.decode()
        check(status == 200 and answer["version"] and answer["version"] in program, (answer, program))
        s.set_settings({"health": "false"})
        s.server.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while s.get("/healthz")[0] != 404:
            check(time.monotonic() < deadline, "/healthz still answered after SIGHUP with health = false")
            time.sleep(0.1)
        stop_cleanly(s)
    finally:
        s.cleanup()


def scenario_page_follows_sighup(binary):
    """The board's new name is the page's title after SIGHUP, its ETag a
    new one; the files keep their names."""
    s = WebSystem(binary, settings={"name": '"Harbour BBS"'})
    try:
        s.start()
        _, headers, body = s.get("/")
        check(b"<title>Harbour BBS</title>" in body, body[:300])
        System.configure(s, {"name": '"Lighthouse BBS"'})
        s.server.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while True:
            _, h2, body2 = s.get("/")
            if b"<title>Lighthouse BBS</title>" in body2:
                break
            check(time.monotonic() < deadline, "the page kept its name after SIGHUP")
            time.sleep(0.1)
        check(h2["etag"] != headers["etag"], "the same ETag for another page")
        check(asset_paths(body2.decode()) == asset_paths(body.decode()), "the files were named anew")
        stop_cleanly(s)
    finally:
        s.cleanup()


def tls_handshake(port, args):
    """Whether `openssl s_client` with `args` gets through the handshake."""
    r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-brief"] + args,
                       input=b"", stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
    out = r.stdout.decode(errors="replace")
    return r.returncode == 0 and "CONNECTION ESTABLISHED" in out


def scenario_tls(binary):
    """HTTPS and WSS with a certificate the test made; plain HTTP on the
    same port gets nowhere; a key anyone may read stops the start."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")], tls=True)
    try:
        s.start()
        status, headers, body = s.get("/")
        check(status == 200 and b"<title>Pelorand BBS</title>" in body, (status, body[:200]))
        plain = http.client.HTTPConnection("127.0.0.1", s.port, timeout=10)
        try:
            plain.request("GET", "/")
            r = plain.getresponse()
            check(False, "plain HTTP answered %d" % r.status)
        except (http.client.HTTPException, ConnectionError, OSError):
            pass
        # TLS 1.2 with forward secrecy and AEAD alone: no static RSA, no
        # CBC with SHA-1; TLS 1.3 as OpenSSL offers it.
        for args, taken in [(["-tls1_2", "-cipher", "AES128-SHA"], False),
                            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"], False),
                            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"], False),
                            (["-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"], True),
                            (["-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"], True),
                            (["-tls1_3"], True)]:
            check(tls_handshake(s.port, args) == taken, "openssl s_client %s: handshake %s" %
                  (" ".join(args), "refused" if taken else "taken"))
        c = s.caller()
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        edit_field(c, 1, "Kiel")
        leave_editor(c)
        goodbye(c)
        check(s.user("Anna Berg")["city"] == "Kiel", s.user("Anna Berg"))
        stop_cleanly(s)

        other_key = os.path.join(s.dir, "other-key.pem")
        subprocess.run(["openssl", "genpkey", "-algorithm", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-out", other_key], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.chmod(other_key, 0o600)
        for change, message in [(lambda: os.chmod(s.key, 0o644), "may be read by anyone"),
                                (lambda: s.set_settings({"key": '""'}), "[web] cert is set but [web] key is not"),
                                (lambda: s.set_settings({"key": '"other-key.pem"'}), "cannot load the TLS key"),
                                (lambda: s.set_settings({"cert": '"missing.pem"'}), "cannot load the TLS certificate")]:
            change()
            r = subprocess.run([binary, "--system", s.dir, "serve", "--telnet", "off", "--web", "127.0.0.1:0"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
            err = r.stderr.decode()
            check(r.returncode == 1 and message in err, (r.returncode, err))
            os.chmod(s.key, 0o600)
            s.set_settings({"cert": '"web-cert.pem"', "key": '"web-key.pem"'})
    finally:
        s.cleanup()


def scenario_all_nodes_busy(binary):
    s = WebSystem(binary, settings={"nodes": "1"})
    try:
        s.start()
        a = s.caller()
        a.wait_for("Name:")
        b = s.caller()
        b.wait_closed()
        check(bytes(b.data) == b"Sorry, all nodes are busy. Please call again later.\r\n", bytes(b.data))
        s.wait_log(r"Refused 127\.0\.0\.1:\d+: all nodes busy")
        stop_cleanly(s)
        a.wait_for("The system is going down now. Goodbye!", timeout=5)
    finally:
        s.cleanup()


def scenario_screens_match(binary):
    """Every flush's screen, as the web caller's emulator shows it, is the
    node's."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    screens_match_on(s, s.caller, "utf-8")


def scenario_screens_match_100x30(binary):
    """A page that says its window is larger: the form at the top left, the
    rest blank, as the node has it."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    screens_match_on(s, lambda: s.caller(size=(100, 30)), "utf-8", (100, 30))


def scenario_resize(binary):
    """Size messages in the middle of a call repaint in the new window."""
    s = WebSystem(binary, users=[("Anna Berg", "pw-anna")])
    resize_on(s, s.caller)


def scenario_browser(binary):
    """Debian's chromium, headless, driven by playwright-core: the page,
    the login, the editor, a city typed and confirmed, Esc; a picture of
    the form as the browser shows it; the line after the goodbye and
    connecting again."""
    chromium = shutil.which("chromium")
    check(chromium, "no chromium on PATH")
    modules = os.path.join(os.path.dirname(os.path.abspath(binary)), "web-test", "node_modules")
    check(os.path.isdir(os.path.join(modules, "playwright-core")), "no playwright-core in %s" % modules)
    picture = os.environ.get("PELORAND_WEB_PICTURE",
                             os.path.join(os.path.dirname(os.path.abspath(binary)), "web-form.png"))
    s = WebSystem(binary, settings={"name": '"Pelorand Test BBS"'},
                  users=[("Anna Berg", "pw-anna"), ("Ben Ode", "pw-ben")])
    try:
        s.start()
        env = dict(os.environ, NODE_PATH=modules)
        r = subprocess.run(["node", os.path.join(HERE, "web_browser.js"), chromium,
                            "http://127.0.0.1:%d/" % s.port, picture],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120, env=env)
        out = r.stdout.decode(errors="replace")
        check(r.returncode == 0, "the browser's run failed (%d):\n%s" % (r.returncode, out[-4000:]))
        print(out.strip())
        u = s.user("Anna Berg")
        check(u["city"] == "Lübeck", u)
        u = s.user("Ben Ode")
        check(u["city"] == "Kiel", u)  # typed on the phone
        check(re.search(r"Login Anna Berg from 127\.0\.0\.1 \(ANSI, UTF-8, web 80x25\)", s.log()), s.log())
        with open(picture, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "no PNG at %s" % picture)
        stop_cleanly(s)
    finally:
        s.cleanup()


if __name__ == "__main__":
    run_scenarios(globals(), "Serve")

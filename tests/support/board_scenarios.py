#!/usr/bin/python3
"""Front ends of one board: `pelorand serve` processes with system
directories of their own over one PostgreSQL store, and their callers on
loopback, one scenario per call:

    board_scenarios.py BINARY SCENARIO

The database server is the tests' own (tests/support/pg_test_server, named
by $PELORAND_PG_TEST_SERVER), started and removed by each scenario.  Exit
status 0 and "ok" when everything held; "skip: REASON" where PostgreSQL
cannot run here.
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from scenario_support import (Skip, System, check, edit_field, goodbye, leave_editor,  # noqa: E402
                              login, node_pids, open_editor, run_scenarios, stop_cleanly,
                              type_city, wait_for_more)

BOARD_DOWN = "The board cannot take calls right now. Please call again later."
USERS = [("Anna Berg", "pw-anna"), ("Bert Brandt", "pw-bert"), ("Cora Cramer", "pw-cora")]


class Database:
    """The tests' PostgreSQL server with one database, stopped and started
    on request."""

    def __init__(self):
        tool = os.environ.get("PELORAND_PG_TEST_SERVER", "")
        if not tool:
            raise Skip("PELORAND_PG_TEST_SERVER names no test server")
        self.proc = subprocess.Popen([tool], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        first = self.proc.stdout.readline().strip()
        if first.startswith("skip "):
            self.proc.wait()
            raise Skip(first[5:])
        check(first.startswith("url "), "the test server said %r" % first)
        self.url = first[4:]
        second = self.proc.stdout.readline().strip()
        check(second.startswith("passfile "), "the test server said %r" % second)
        self.passfile = second[9:]
        check(self.proc.stdout.readline().strip() == "ready", "the test server is not ready")

    def command(self, word, answer):
        self.proc.stdin.write(word + "\n")
        self.proc.stdin.flush()
        said = self.proc.stdout.readline().strip()
        check(said == answer, "%s: the test server said %r" % (word, said))

    def stop(self):
        self.command("stop", "stopped")

    def start(self):
        self.command("start", "started")

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def front_ends(binary, db, nodes=2):
    """North, whose users.db is copied into the database, and south, a
    second system directory over the same store."""
    north = System(binary, users=USERS)
    north.run(["store", "copy", "--to", db.url, "--password-file", db.passfile])
    shared = {"url": json.dumps(db.url), "password_file": json.dumps(db.passfile),
              "nodes": str(nodes)}
    north.configure(dict(shared, front_end='"north"'))
    south = System(binary, settings=dict(shared, front_end='"south"'))
    return north, south


def welcomed_on(c):
    """The node number the caller was welcomed on."""
    c.wait_for("Name:")
    m = re.search(r"Welcome to .*, node (\d+)\.", c.text())
    check(m, "no welcome: %s" % c.text())
    return int(m.group(1))


def nodes_on_line(system):
    return {n["node"]: n["user"] for n in json.loads(system.run(["who", "--json"]))}


def refused(system, args):
    """A sysop's command that fails: its message."""
    r = subprocess.run([system.binary, "--system", system.dir] + args, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=60)
    check(r.returncode == 1, "%s: exit status %d" % (args, r.returncode))
    return r.stderr.decode()


def wait_until(condition, what, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise AssertionError("not so after %.0f s: %s" % (timeout, what))


def with_board(binary, body, nodes=2):
    db = Database()
    north = south = None
    try:
        north, south = front_ends(binary, db, nodes)
        body(db, north, south)
    finally:
        for s in (north, south):
            if s is not None:
                s.cleanup()
        db.close()


# ------------------------------------------------------------- scenarios

def scenario_two_front_ends(binary):
    """A user on line once in the whole board, node numbers that never
    collide, a change through one front end seen by the other, and a killed
    node's number free again for both."""
    def body(db, north, south):
        north.start()
        south.start()
        a = north.caller(encoding="utf-8")
        check(welcomed_on(a) == 1, a.text())
        login(a, "Anna Berg", "pw-anna")

        again = south.caller(encoding="utf-8")
        check(welcomed_on(again) == 2, again.text())
        again.send("anna berg\r")
        again.wait_for("Password:")
        again.send("pw-anna\r")
        again.wait_for("You are on line on node 1 already.")
        again.wait_closed()
        south.wait_log(r"node 2  Login of Anna Berg from 127\.0\.0\.1 refused: on line on node 1")

        b = south.caller(encoding="utf-8")
        check(welcomed_on(b) == 2, "node 2 is free again: %s" % b.text())
        login(b, "Bert Brandt", "pw-bert")
        c = north.caller(encoding="cp437")
        check(welcomed_on(c) == 3, c.text())
        login(c, "Cora Cramer", "pw-cora")
        # North serves two nodes: a third caller there is turned away while
        # south still has room.
        busy = north.caller(negotiate=False, encoding=None)
        busy.wait_closed()
        check(b"all nodes are busy" in bytes(busy.data), bytes(busy.data))
        check(nodes_on_line(south) == {1: "Anna Berg", 2: "Bert Brandt", 3: "Cora Cramer"},
              nodes_on_line(south))
        # The sysop's tools: every front end's nodes, each named with its
        # own; another front end's node is the sysop's there.
        who = {n["node"]: n["front_end"] for n in json.loads(south.run(["who", "--json"]))}
        check(who == {1: "north", 2: "south", 3: "north"}, who)
        table = south.run(["who"])
        check(re.search(r"north\s+1\s", table) and re.search(r"south\s+2\s", table), table)
        for args in (["kick", "1"], ["send", "3", "hello"], ["time", "1", "+5"], ["spy", "3"],
                     ["chat", "3"]):
            message = refused(south, args)
            check('served by the front end "north"' in message, "%s: %s" % (args, message))
        check("hello" not in c.text(), c.text())
        b.send("W")
        b.wait_for("Press any key")
        for n, name in ((1, "Anna Berg"), (2, "Bert Brandt"), (3, "Cora Cramer")):
            check(re.search(r"%d\s+%s" % (n, name), b.text()), b.text())
        b.send(" ")
        b.wait_for("Your choice")

        # A change through north, seen through south.
        open_editor(a)
        edit_field(a, 1, "Aachen")
        leave_editor(a)
        check(south.user("Anna Berg")["city"] == "Aachen", south.user("Anna Berg"))
        goodbye(c)
        north.wait_log(r"Disconnect node 3")

        # Anna's node killed: number 1 is free for north and for south.
        nodes = node_pids(north.server.pid)
        check(len(nodes) == 1, "north's node processes %r" % nodes)
        os.kill(nodes[0], signal.SIGKILL)
        a.wait_closed()
        north.wait_log(r"Disconnect node 1 from 127\.0\.0\.1:\d+ \(node process killed by signal 9\)")
        wait_until(lambda: 1 not in nodes_on_line(south), "node 1 off line for south")
        d = north.caller(encoding="utf-8")
        check(welcomed_on(d) == 1, "north gets node 1 again: %s" % d.text())
        login(d, "Anna Berg", "pw-anna")
        goodbye(d)
        north.wait_log(r"Disconnect node 1 from .*\n(.*\n)*.*Disconnect node 1 from")
        wait_until(lambda: 1 not in nodes_on_line(south), "node 1 off line again")
        e = south.caller(encoding="utf-8")
        check(welcomed_on(e) == 1, "south gets node 1 too: %s" % e.text())
        login(e, "Anna Berg", "pw-anna")
        open_editor(e)
        check("Aachen" in e.text(), e.text())
        leave_editor(e)
        goodbye(e)
        goodbye(b)
        stop_cleanly(north)
        stop_cleanly(south)
    with_board(binary, body)


def scenario_bans_on_every_front_end(binary):
    """A ban added through one front end turns the address away on every
    line of both before any prompt (telnet one line, SSH closed before its
    banner, the web's WebSocket 403) and is logged; lifted through the
    other, the callers are welcome again."""
    import http.client
    import socket
    banned = "This board takes no calls from your address."

    def body(db, north, south):
        north.start(ssh=True)
        south.start(web=True)
        out = north.run(["ban", "add", "127.0.0.0/8", "--for", "1h", "--reason", "test flood"])
        check(out.startswith("Banned 127.0.0.0/8 until "), out)
        listed = json.loads(south.run(["ban", "list", "--json"]))
        check([b["range"] for b in listed] == ["127.0.0.0/8"], listed)

        t = south.caller(negotiate=False, encoding=None)
        t.wait_closed()
        check(bytes(t.data) == (banned + "\r\n").encode(), bytes(t.data))
        south.wait_log(r"node -  Call from 127\.0\.0\.1 refused: banned, 127\.0\.0\.0/8 until "
                       r"\S+ \S+ \(test flood\)")

        ssh = socket.create_connection(("127.0.0.1", north.ssh_port), timeout=10)
        check(ssh.recv(4096) == b"", "SSH said something to a banned address")
        ssh.close()
        north.wait_log(r"node -  Call from 127\.0\.0\.1 refused: banned")

        web = http.client.HTTPConnection("127.0.0.1", south.web_port, timeout=10)
        web.request("GET", "/ws", headers={
            "Connection": "Upgrade", "Upgrade": "websocket", "Sec-WebSocket-Version": "13",
            "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
            "Origin": "http://127.0.0.1:%d" % south.web_port})
        answer = web.getresponse()
        check(answer.status == 403 and answer.read() == (banned + "\n").encode(),
              (answer.status, answer.reason))
        web.close()
        check("Login" not in north.log() + south.log(), "a banned caller reached the login")

        south.run(["ban", "remove", "127.0.0.0/8"])
        check(json.loads(north.run(["ban", "list", "--json"])) == [], "the ban is gone")
        c = north.caller(encoding="utf-8")
        welcomed_on(c)
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        stop_cleanly(north)
        stop_cleanly(south)
    with_board(binary, body)


def scenario_killed_after_confirm(binary):
    """The node killed at the first byte after a confirmed change: the
    change is in the database, and the other front end shows it."""
    def body(db, north, south):
        north.start()
        south.start()
        c = north.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        open_editor(c)
        nodes = node_pids(north.server.pid)
        check(len(nodes) == 1, "node processes %r" % nodes)
        type_city(c, "Husum")
        sent = len(c.data)
        c.send("\r")
        check(wait_for_more(c, sent), "no screen after the Enter")
        os.kill(nodes[0], signal.SIGKILL)
        c.wait_closed()
        check(south.user("Anna Berg")["city"] == "Husum", south.user("Anna Berg"))
        wait_until(lambda: not nodes_on_line(south), "the killed node off line")
        d = south.caller(encoding="utf-8")
        login(d, "Anna Berg", "pw-anna")
        open_editor(d)
        check("Husum" in d.text(), d.text())
        leave_editor(d)
        goodbye(d)
        stop_cleanly(north)
        stop_cleanly(south)
    with_board(binary, body)


def scenario_database_stops(binary):
    """PostgreSQL stopped under two calls: both end with the board's word,
    the server goes on, a caller meanwhile is turned away with it, and once
    the database is back callers are taken again, their records whole."""
    def body(db, north, south):
        north.start()
        a = north.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        b = north.caller(encoding="utf-8")
        login(b, "Bert Brandt", "pw-bert")
        open_editor(b)
        edit_field(b, 1, "Bremen")
        before = north.user("Bert Brandt")
        check(before["city"] == "Bremen", before)

        db.stop()
        for c in (a, b):
            c.wait_for(BOARD_DOWN, timeout=10)
            c.wait_closed()
        north.wait_log(r"node 1  The node is no longer held")
        check(north.server.poll() is None, "the server ended with the database")
        refused = north.caller(negotiate=False, encoding=None)
        refused.wait_closed()
        check(BOARD_DOWN.encode() in bytes(refused.data), bytes(refused.data))
        north.wait_log(r"Cannot take the call from 127\.0\.0\.1:\d+: PostgreSQL postgresql:///board"
                       r"\?host=\S+: cannot connect")
        check("user=pelorand" not in north.log(), "the log names the database's user")

        db.start()
        c = north.caller(encoding="utf-8")
        check(welcomed_on(c) == 1, "the lost sessions' nodes are free: %s" % c.text())
        login(c, "Bert Brandt", "pw-bert")
        open_editor(c)
        check("Bremen" in c.text(), c.text())
        leave_editor(c)
        goodbye(c)
        after = north.user("Bert Brandt")
        check(after["num_calls"] == before["num_calls"] + 1, (before, after))
        stop_cleanly(north)
    with_board(binary, body)


def scenario_made_by_init_store_and_joined(binary):
    """A board in PostgreSQL from the first command: `init --store` makes
    its schema and sysop there and no users.db, `init --join` a second
    front end with the first one's host key; a user on line at one is
    refused at the other, and a database without a board is no board to
    join."""
    db = Database()
    north = south = None
    try:
        north = System.__new__(System)
        north.binary, north.server, north.port = binary, None, None
        north.dir = tempfile.mkdtemp(prefix="pelorand-north-")
        os.rmdir(north.dir)
        made = subprocess.run([binary, "--system", north.dir, "init", "--store", db.url,
                               "--password-file", db.passfile, "--front-end", "north",
                               "--sysop", "Sysop", "--password-stdin"],
                              input=b"Sysop-Secret7\n", capture_output=True, timeout=60)
        check(made.returncode == 0, made.stderr.decode())
        check(b"its store in PostgreSQL" in made.stdout, made.stdout)
        check(not os.path.exists(os.path.join(north.dir, "users.db")), "a users.db was made")
        for name, password in USERS:
            north.run(["user", "add", name, "--password-stdin"], password + "\n")

        # The key of the callers' one-time codes, as north's first enrolment
        # would have made it.
        codes_key = os.path.join(north.dir, "codes.key")
        with open(os.open(codes_key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as f:
            f.write(os.urandom(32))

        south = System.__new__(System)
        south.binary, south.server, south.port = binary, None, None
        south.dir = tempfile.mkdtemp(prefix="pelorand-south-")
        os.rmdir(south.dir)
        joined = subprocess.run([binary, "--system", south.dir, "init", "--join", db.url,
                                 "--password-file", db.passfile, "--front-end", "south",
                                 "--host-key", os.path.join(north.dir, "ssh_host_ed25519_key"),
                                 "--codes-key", codes_key],
                                capture_output=True, timeout=60)
        check(joined.returncode == 0, joined.stderr.decode())
        check(b'front end "south"' in joined.stdout, joined.stdout)
        check(not os.path.exists(os.path.join(south.dir, "users.db")), "a users.db was made")
        key = open(os.path.join(north.dir, "ssh_host_ed25519_key"), "rb").read()
        check(open(os.path.join(south.dir, "ssh_host_ed25519_key"), "rb").read() == key,
              "not the first front end's host key")
        check(open(os.path.join(south.dir, "codes.key"), "rb").read() ==
              open(codes_key, "rb").read(), "not the first front end's codes.key")
        check(os.stat(os.path.join(south.dir, "codes.key")).st_mode & 0o777 == 0o600,
              "codes.key readable by others")
        check(json.loads(south.run(["user", "list", "--json"])) ==
              json.loads(north.run(["user", "list", "--json"])), "not the same users")

        north.start()
        south.start()
        a = north.caller(encoding="utf-8")
        login(a, "Anna Berg", "pw-anna")
        again = south.caller(encoding="utf-8")
        check(welcomed_on(again) == 2, "node numbers are the whole board's: %s" % again.text())
        again.send("Anna Berg\r")
        again.wait_for("Password:")
        again.send("pw-anna\r")
        again.wait_for("on line on node 1 already")
        again.wait_closed()
        goodbye(a)
        stop_cleanly(north)
        stop_cleanly(south)

        # South's configuration lost: the commands name the way back, which
        # writes a new one naming the store again.
        os.rename(os.path.join(south.dir, "pelorand.toml"), os.path.join(south.dir, "lost.toml"))
        said = refused(south, ["user", "list"])
        check("init --config-only --store URL" in said, said)
        south.run(["init", "--config-only", "--store", db.url, "--password-file", db.passfile])
        check(json.loads(south.run(["user", "list", "--json"])) ==
              json.loads(north.run(["user", "list", "--json"])), "not the board's users")

        # No board there: nothing to join, and nothing made.
        empty = tempfile.mkdtemp(prefix="pelorand-empty-")
        os.rmdir(empty)
        db_url = db.url.replace("/board", "/postgres")
        r = subprocess.run([binary, "--system", empty, "init", "--join", db_url,
                            "--password-file", db.passfile], capture_output=True, timeout=60)
        check(r.returncode == 1, "joined a database without a board")
        check(b"holds no Pelorand store" in r.stderr, r.stderr)
        check(not os.path.exists(empty), "a directory was left")
        # And a second board over the first is refused.
        other = tempfile.mkdtemp(prefix="pelorand-other-")
        os.rmdir(other)
        r = subprocess.run([binary, "--system", other, "init", "--store", db.url,
                            "--password-file", db.passfile, "--sysop", "X", "--password-stdin"],
                           input=b"password1\n", capture_output=True, timeout=60)
        check(r.returncode == 1 and b"holds users already" in r.stderr, r.stderr)
        check(not os.path.exists(other), "a directory was left")
    finally:
        for s in (north, south):
            if s is not None:
                s.cleanup()
        db.close()


def scenario_server_hold_taken_again(binary):
    """PostgreSQL restarted under a running server: its hold on the
    registry goes with its session and is taken again once the database is
    back, said in the log, so a copy of the store is still refused."""
    def body(db, north, south):
        north.start()
        check("a server holds the board" in refused(north, ["store", "copy", "--to",
                                                            os.path.join(north.dir, "x.db")]),
              "not refused under the server")
        db.stop()
        north.wait_log(r"hold on the registry was lost", timeout=15)
        db.start()
        north.wait_log(r"hold on the registry is taken again", timeout=15)
        check("a server holds the board" in refused(north, ["store", "copy", "--to",
                                                            os.path.join(north.dir, "x.db")]),
              "a copy ran under the server after the restart")
        c = north.caller(encoding="utf-8")
        login(c, "Anna Berg", "pw-anna")
        goodbye(c)
        stop_cleanly(north)
        out = north.run(["store", "copy", "--to", os.path.join(north.dir, "x.db")])
        check("Copied 4 users" in out, out)
    with_board(binary, body)


if __name__ == "__main__":
    run_scenarios(globals(), "Board")

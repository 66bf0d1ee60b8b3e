#!/usr/bin/python3
"""A door server's call made by PuTTY's plink (Debian's putty-tools) over
RLogin, as a board's host would dial out: a saved session under a HOME of
its own (plink sends a client-user-name only from a session's
LocalUserName), its standard input and output on pipes, its output decoded
by pyte, which answers the terminal probe through plink's input.  On pipes
plink keeps no terminal of its own: the window it reports is the
session's TermWidth x TermHeight, sent when the server asks for it.

A ScreenCaller like the other lines' callers.
"""

import os
import select
import shutil
import subprocess
import tempfile
import time

import pyte

from screen_caller import ScreenCaller


class Screen(pyte.Screen):
    def __init__(self, caller, columns, rows):
        super().__init__(columns, rows)
        self.caller = caller

    def write_process_input(self, data):
        self.caller.send(data)


class PlinkCaller(ScreenCaller):
    def __init__(self, port, local_user, user, terminal="ansi-bbs", speed=19200, size=(80, 25)):
        self.home = tempfile.mkdtemp(prefix="pelorand-plink-")
        sessions = os.path.join(self.home, ".putty", "sessions")
        os.makedirs(sessions)
        with open(os.path.join(sessions, "door"), "w", encoding="utf-8") as f:
            f.write("HostName=127.0.0.1\nPortNumber=%d\nProtocol=rlogin\nLocalUserName=%s\n"
                    "UserName=%s\nTerminalType=%s\nTerminalSpeed=%d\nTermWidth=%d\nTermHeight=%d\n"
                    % (port, local_user, user, terminal, speed, size[0], size[1]))
        self.process = subprocess.Popen(["plink", "-load", "door"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env=dict(os.environ, HOME=self.home))
        os.set_blocking(self.process.stdout.fileno(), False)
        self.size = size
        self.screen = Screen(self, *size)
        self.stream = pyte.ByteStream(self.screen)
        self.data = bytearray()
        self.closed = False
        self.resizes = []

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
        except BrokenPipeError:
            self.closed = True

    def pump(self, timeout=0.05):
        if self.closed:
            return False
        r, _, _ = select.select([self.process.stdout], [], [], timeout)
        if not r:
            return True
        chunk = os.read(self.process.stdout.fileno(), 65536)
        if not chunk:
            self.closed = True
            return False
        self.data += chunk
        self.stream.feed(chunk)
        return True

    def wait_exit(self, timeout=10.0):
        """plink's exit status once the server has closed the connection."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.pump(0.05):
            pass
        return self.process.wait(timeout=max(0.1, deadline - time.monotonic()))

    def stderr(self):
        return self.process.stderr.read().decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for f in (self.process.stdin, self.process.stdout, self.process.stderr):
            try:
                f.close()
            except OSError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)

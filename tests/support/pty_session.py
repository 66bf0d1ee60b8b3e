#!/usr/bin/python3
"""A program run on a pseudo-terminal, as a sysop runs one in a terminal
window (the Python twin of pty_session.h): the terminal is the program's
controlling one, so that a new window size reaches it as SIGWINCH; what it
shows is decoded by pyte; every byte it wrote is kept (`data`, with where
each resize happened in `resizes`)."""

import fcntl
import os
import re
import select
import signal
import struct
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from screen_caller import ScreenCaller  # noqa: E402

import pyte  # noqa: E402


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def take_terminal():
    """In the child: the pseudo-terminal becomes its controlling terminal."""
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class PtySession(ScreenCaller):
    """`argv` on a pseudo-terminal of `size` (columns, rows), in UTF-8 and
    as an xterm, with `env` added to the environment; `name` says what it
    is in a failure's message."""

    def __init__(self, argv, size=(80, 25), env=None, name=None):
        self.size = size
        self.name = name or os.path.basename(argv[0])
        self.master, slave = os.openpty()
        set_size(slave, *size)
        full_env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="xterm")
        full_env.update(env or {})
        self.process = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave,
                                        env=full_env, start_new_session=True,
                                        preexec_fn=take_terminal)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.screen = pyte.Screen(*size)
        self.stream = pyte.ByteStream(self.screen)
        self.data = bytearray()
        self.closed = False
        self.resizes = []

    def pump(self, timeout=0.05):
        """Reads what arrives within `timeout`, and then whatever else is
        there; False once the program's side is gone."""
        r, _, _ = select.select([self.master], [], [], timeout)
        while r:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, InterruptedError):
                return True
            except OSError:  # the program is gone (EIO)
                self.closed = True
                return False
            if not chunk:
                self.closed = True
                return False
            self.data += chunk
            self.stream.feed(chunk)
        return True

    def rows(self):
        self.pump(0)
        return super().rows()

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        os.write(self.master, data)

    def _send_size(self):
        set_size(self.master, *self.size)

    def wait_match(self, pattern, timeout=10.0):
        """Until the screen's rows, one a line, match the pattern."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.text()):
                return
            time.sleep(0.05)
        raise AssertionError("no %r in the %s:\n%s" % (pattern, self.name, self.text()))

    def wait_exit(self, timeout=10.0):
        """The exit status; raises when the program is still running."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.pump(0.05)
            if self.process.poll() is not None:
                self.pump(0)
                return self.process.returncode
        raise AssertionError("still running; screen:\n%s" % self.text())

    def leave(self, keys, timeout=10.0):
        """Types the keys that end the program; its exit status, or "still
        running" when it had to be killed."""
        self.send(keys)
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = "still running"
        self.pump(0)
        self.close()
        return status

    def close(self):
        """SIGTERM, as when the window is closed, SIGKILL when that does not
        end it; the terminal closed."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.master >= 0:
            os.close(self.master)
            self.master = -1

#!/usr/bin/python3
"""An RLogin caller for the tests, as a door server's board dials out: the
four fields of the handshake (any bytes, for the malformed ones), the
server's first byte (its NUL answer, or 1 and a reason), the urgent 0x80
that asks for the window and the window-size messages that answer it, and
the screen decoded by pyte in code page 437.

A ScreenCaller like the other lines' callers (send, wait_for, settle,
text, rows, data, resize), so that the scenarios' helpers drive it.
"""

import codecs
import select
import socket
import struct
import time

import pyte

from screen_caller import ScreenCaller
from socket_line import receive, send_all


def handshake(secret, name, terminal="ansi-bbs/38400"):
    """The four NUL-ended fields, from texts in code page 437 or bytes."""
    def field(value):
        return value if isinstance(value, bytes) else value.encode("cp437")
    return b"\0" + field(secret) + b"\0" + field(name) + b"\0" + field(terminal) + b"\0"


def window_message(columns, rows, xpixels=0, ypixels=0):
    return b"\xff\xffss" + struct.pack(">HHHH", rows, columns, xpixels, ypixels)


class Screen(pyte.Screen):
    """pyte's screen, answering cursor-position requests through the client."""

    def __init__(self, client, columns, rows):
        super().__init__(columns, rows)
        self.client = client

    def write_process_input(self, data):
        self.client.send(data.encode("ascii", "replace"))


class RloginClient(ScreenCaller):
    """One caller.  `sent` is the whole handshake (handshake() by default);
    `answer_window`: send the window when the server asks for it."""

    def __init__(self, port, sent, size=(80, 25), source=None, answer_window=True,
                 timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.size = size
        self.answer_window = answer_window
        self.screen = Screen(self, size[0], size[1])
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("cp437")("replace")
        self.first = None       # the server's first byte, once it came
        self.refusal = b""      # after a first byte of 1: the reason
        self.urgent = []        # each urgent byte, as it came
        self.data = bytearray()
        self.closed = False
        self.resizes = []       # (data offset, (columns, rows)) of each resize
        self.send_raw(sent)

    def send_raw(self, raw):
        send_all(self, raw)  # any OSError: reset, or closed already

    def send(self, data):
        """Keys, as bytes or a str in code page 437."""
        if isinstance(data, str):
            data = data.encode("cp437", "replace")
        self.send_raw(data)

    def _send_size(self):
        self.send_raw(window_message(*self.size))

    def pump(self, timeout=0.05):
        """Reads what arrives within `timeout`; False once the line is closed."""
        if self.closed:
            return False
        r, _, x = select.select([self.sock], [], [self.sock], timeout)
        if x:
            try:
                byte = self.sock.recv(1, socket.MSG_OOB)
            except (BlockingIOError, OSError):
                byte = b""
            if byte:
                self.urgent.append(byte[0])
                if byte[0] == 0x80 and self.answer_window:
                    self._send_size()
        if not r:
            return True
        chunk = receive(self.sock)
        if chunk is None:
            return True
        if not chunk:
            # Closed at once, as a client does: the server waits for it.
            self.sock.close()
            self.closed = True
            return False
        if self.first is None:
            self.first, chunk = chunk[0], chunk[1:]
        if self.first != 0:
            self.refusal += chunk
            return True
        self.data += chunk
        self.stream.feed(self.decoder.decode(chunk))
        return True

    def wait_answer(self, timeout=10.0):
        """Pumps until the server's first byte came (or the line closed)."""
        deadline = time.monotonic() + timeout
        while self.first is None and time.monotonic() < deadline:
            if not self.pump(0.05):
                break
        return self.first

    def wait_closed(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(0.05):
                return
        raise AssertionError("the line is still open; screen:\n%s" % self.text())

    def close(self):
        if not self.closed:
            self.sock.close()
        self.closed = True

#!/usr/bin/python3
"""A telnet caller for the tests: speaks the protocol (option negotiation,
window size, terminal type, IAC in the data) and decodes what it receives
with pyte, an emulator that is not ours, so that a test sees the screen a
real caller would see.

Run with /usr/bin/python3 (pyte is Debian's package).
"""

import codecs
import os
import select
import socket
import time

import pyte

from screen_caller import ScreenCaller
from socket_line import receive, send_all

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, TTYPE, NAWS = 0, 1, 3, 24, 31
TTYPE_IS, TTYPE_SEND = 0, 1

# PC colour numbers as pyte names them after the red/blue swap of ANSI.
PC_COLOUR_NAMES = ["black", "blue", "green", "cyan", "red", "magenta", "brown", "white"]


class Screen(pyte.Screen):
    """pyte's screen, answering cursor-position requests through the client."""

    def __init__(self, client, columns, rows):
        super().__init__(columns, rows)
        self.client = client

    def write_process_input(self, data):
        if self.client.answer_cursor_requests:
            self.client.send(data.encode(self.client.encoding or "ascii", "replace"))


class TelnetClient(ScreenCaller):
    """One caller.

    negotiate: answer the server's options (False: a client that ignores
    every negotiation and just shows the data).
    encoding: "cp437" or "utf-8" for the terminal's character set; None for a
    plain terminal that answers no cursor request.
    """

    def __init__(self, port, host="127.0.0.1", negotiate=True, encoding="cp437",
                 size=(80, 25), terminal_type="ANSI", timeout=10.0, source=None):
        # `source`: the address to call from (127.0.0.x for another caller).
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.negotiate = negotiate
        self.encoding = encoding
        self.answer_cursor_requests = encoding is not None
        self.size = size
        self.terminal_type = terminal_type
        self.screen = Screen(self, size[0], size[1])
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder(encoding or "cp437")("replace")
        self.data = bytearray()      # every data byte received, IAC undoubled
        self.options = []            # (command, option) as received
        self.subnegotiations = []    # (option, bytes) as received
        self.closed = False
        self._state = "data"
        self._cmd = 0
        self._sb = bytearray()
        self._answered = set()
        self.on_data = None          # called with each chunk of data bytes
        self.resizes = []            # (data offset, (columns, rows)) of each resize

    # ------------------------------------------------------------- output
    def send_raw(self, raw):
        send_all(self, raw, gone=(BrokenPipeError, ConnectionResetError))

    def send(self, data):
        """Data bytes (or a str in the terminal's encoding), IAC doubled."""
        if isinstance(data, str):
            data = data.encode(self.encoding or "cp437")
        self.send_raw(bytes(data).replace(b"\xff", b"\xff\xff"))

    def _option(self, cmd, opt):
        self.send_raw(bytes([IAC, cmd, opt]))

    def _send_size(self):
        w, h = self.size
        self.send_raw(bytes([IAC, SB, NAWS]) +
                      bytes([w >> 8, w & 255, h >> 8, h & 255]).replace(b"\xff", b"\xff\xff") +
                      bytes([IAC, SE]))

    # -------------------------------------------------------------- input
    def pump(self, timeout=0.05):
        """Reads what arrives within `timeout`; False once the line is closed."""
        if self.closed:
            return False
        r, _, _ = select.select([self.sock], [], [], timeout)
        if not r:
            return True
        chunk = receive(self.sock)
        if chunk is None:
            return True
        if not chunk:
            self.closed = True
            return False
        self._parse(chunk)
        return True

    def _parse(self, chunk):
        data = bytearray()
        for b in chunk:
            st = self._state
            if st == "data":
                if b == IAC:
                    self._state = "iac"
                else:
                    data.append(b)
            elif st == "iac":
                if b == IAC:
                    data.append(IAC)
                    self._state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self._cmd = b
                    self._state = "opt"
                elif b == SB:
                    self._sb = bytearray()
                    self._state = "sb"
                else:
                    self._state = "data"
            elif st == "opt":
                self._state = "data"
                self.options.append((self._cmd, b))
                self._negotiated(self._cmd, b)
            elif st == "sb":
                if b == IAC:
                    self._state = "sb_iac"
                else:
                    self._sb.append(b)
            elif st == "sb_iac":
                if b == SE:
                    self._state = "data"
                    self._subnegotiated(bytes(self._sb))
                else:
                    self._sb.append(b)
                    self._state = "sb"
        if data:
            self._feed(bytes(data))

    def _feed(self, data):
        self.data += data
        if self.on_data:
            self.on_data(data)
        self.stream.feed(self.decoder.decode(data))

    def _negotiated(self, cmd, opt):
        if not self.negotiate or (cmd, opt) in self._answered:
            return
        self._answered.add((cmd, opt))
        if cmd == DO and opt == NAWS:
            self._option(WILL, NAWS)
            self._send_size()
        elif cmd == DO and opt in (TTYPE, BINARY):
            self._option(WILL, opt)
        elif cmd == WILL and opt in (ECHO, SGA, BINARY):
            self._option(DO, opt)
        elif cmd == DO:
            self._option(WONT, opt)
        elif cmd == WILL:
            self._option(DONT, opt)

    def _subnegotiated(self, sb):
        self.subnegotiations.append((sb[:1], sb[1:]))
        if self.negotiate and sb[:2] == bytes([TTYPE, TTYPE_SEND]):
            self.send_raw(bytes([IAC, SB, TTYPE, TTYPE_IS]) + self.terminal_type.encode() +
                          bytes([IAC, SE]))

    # ------------------------------------------------------------ screens
    def wait_data(self, needle, timeout=10.0):
        """Pumps until the raw data holds `needle` (bytes), for plain terminals."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if needle in self.data:
                return
            if not self.pump(0.05):
                break
        if needle in self.data:
            return
        raise AssertionError("no %r in the data: %r" % (needle, bytes(self.data[-400:])))

    def wait_closed(self, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(0.1):
                return
        raise AssertionError("line still open; screen:\n%s" % self.text())

    def cells(self):
        """Each row as a list of (character, pc_attribute) from pyte's view."""
        out = []
        for y in range(self.screen.lines):
            row = []
            line = self.screen.buffer[y]
            for x in range(self.screen.columns):
                ch = line[x]
                row.append((ch.data, pc_attribute(ch)))
            out.append(row)
        return out

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        self.closed = True


def pc_attribute(ch):
    """The PC attribute (without blink, which pyte drops) of a pyte cell."""
    fg = ch.fg if ch.fg != "default" else "white"
    bg = ch.bg if ch.bg != "default" else "black"
    fg_i = PC_COLOUR_NAMES.index(fg) if fg in PC_COLOUR_NAMES else 7
    bg_i = PC_COLOUR_NAMES.index(bg) if bg in PC_COLOUR_NAMES else 0
    if ch.reverse:
        fg_i, bg_i = bg_i, fg_i
    return bg_i * 16 + fg_i + (8 if ch.bold else 0)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port

#!/usr/bin/python3
"""What the tests' clients on a TCP line (telnet, RLogin) do to write: every
byte out, waiting while the socket is full, for at most 10 s."""

import select
import time


def send_all(caller, raw, gone=(OSError,)):
    """Writes `raw` on `caller.sock`; an error of `gone` means the server
    has hung up, and `caller.closed` says so."""
    view = memoryview(bytes(raw))
    deadline = time.monotonic() + 10
    while view and time.monotonic() < deadline:
        try:
            n = caller.sock.send(view)
            view = view[n:]
        except BlockingIOError:
            select.select([], [caller.sock], [], 0.1)
        except gone:
            caller.closed = True
            return

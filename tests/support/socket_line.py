#!/usr/bin/python3
"""What the tests' clients on a TCP line (telnet, RLogin) do with the socket:
every byte out, waiting while it is full, for at most 10 s; and what came
in, a reset being the server's hang-up."""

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


def receive(sock):
    """What `sock` has (after a select said so): None when nothing came
    after all, b"" once the server hung up."""
    try:
        return sock.recv(65536)
    except BlockingIOError:
        return None
    except ConnectionResetError:
        return b""

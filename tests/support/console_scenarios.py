#!/usr/bin/python3
"""The sysop's console in windows of any size, one scenario per call:

    console_scenarios.py BINARY SCENARIO

`pelorand local --user` runs on a pseudo-terminal of the scenario's size,
whose output pyte decodes; the window is resized as a terminal program
resizes it (the program gets SIGWINCH).  Every screen the console was sent
(the screen dump) must show on the emulator as the node has it, at the top
left of the window.  Exit status 0 when everything held; the failing check
is printed otherwise.
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import PtySession  # noqa: E402
from scenario_support import System, check, compare_frames, run_scenarios  # noqa: E402

PASSWORD = "pw-anna"


def console(system, user, size, dump_path):
    """`pelorand local --user NAME` in a window of `size`, its screens
    dumped to `dump_path`."""
    return PtySession([system.binary, "--system", system.dir, "local", "--user", user], size,
                      env={"PELORAND_SCREEN_DUMP": dump_path})


def console_call(binary, size, play):
    """A console call of Anna Berg in a window of `size`; `play` types and
    resizes.  Then Esc, and every flush is compared."""
    s = System(binary, users=[("Anna Berg", PASSWORD)])
    dump_path = os.path.join(s.dir, "screens.jsonl")
    c = None
    try:
        c = console(s, "Anna Berg", size, dump_path)
        first_size = c.size
        play(c)
        c.send("\x1b")
        check(c.wait_exit() == 0, "exit status %r; screen:\n%s" % (c.process.returncode, c.text()))
        frames = [json.loads(line) for line in open(dump_path, encoding="utf-8")]
        check(len(frames) >= 3, "only %d flushes" % len(frames))
        compare_frames(bytes(c.data), frames, "utf-8", first_size, c.resizes)
        return s.user("Anna Berg")
    finally:
        if c is not None:
            c.close()
        s.cleanup()


def log_in(c):
    c.send(PASSWORD + "\r")
    c.wait_for("Your Profile", timeout=15)
    c.settle()


def edit_field(c, downs, text):
    """From Alias, `downs` times down the list, the field typed anew, and
    back up to Alias."""
    for _ in range(downs):
        c.send("\x1b[B")
        c.settle(0.2)
    c.send("\r")
    c.settle(0.2)
    c.send("\b" * 30 + text + "\r")
    c.wait_for(text)
    c.settle(0.3)
    for _ in range(downs):
        c.send("\x1b[A")
        c.settle(0.2)


def scenario_resize(binary):
    """SIGWINCH in the middle of a call: each repaints, and every screen
    afterwards is the node's in the new window."""
    def play(c):
        c.wait_for("Password:")
        c.settle()
        # Smaller while the prompt waits, where nothing moves meanwhile:
        # the repaint comes at once.
        at = len(c.data)
        c.resize(60, 25)
        c.settle()
        check(len(c.data) > at, "no repaint after the resize")
        log_in(c)
        edit_field(c, 1, "Lund")
        # Larger in the editor: the form stays at the top left.
        c.resize(100, 30)
        c.settle()
        edit_field(c, 2, "Skane")
        c.resize(132, 43)
        c.settle()
    u = console_call(binary, (80, 25), play)
    check(u["city"] == "Lund" and u["state"] == "Skane", u)


def scenario_small_window(binary):
    """Told of the small window before the password; Enter goes on, and
    the form shows clipped."""
    def play(c):
        c.wait_for("This screen needs a window of at least 80 x 25; yours is 70 x 20.")
        check("Password:" not in c.text(), c.text())
        c.send("\r")
        c.wait_for("Password:")
        log_in(c)
        edit_field(c, 1, "Lund")
    u = console_call(binary, (70, 20), play)
    check(u["city"] == "Lund", u)


def scenario_small_window_made_larger(binary):
    """Told of the small window; made larger, the call goes on at once."""
    def play(c):
        c.wait_for("yours is 70 x 20.")
        c.settle()
        c.resize(80, 25)
        c.wait_for("Password:")
        check("This screen needs" not in c.text(), c.text())
        log_in(c)
    console_call(binary, (70, 20), play)


if __name__ == "__main__":
    run_scenarios(globals(), "Local")

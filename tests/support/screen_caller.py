#!/usr/bin/python3
"""What every caller of the tests does with the screen its emulator shows,
whatever its line: the rows, waiting for a text, waiting for quiet.  A
caller has `screen` (pyte), `data` (every byte received), `closed`, and
`pump(timeout)`, which reads what arrives and returns False once the line
is gone."""

import time


class ScreenCaller:
    def rows(self):
        return [row.rstrip() for row in self.screen.display]

    def text(self):
        return "\n".join(self.rows())

    def wait_for(self, text, timeout=10.0):
        """Pumps until `text` shows on the screen; raises on timeout or close."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.text():
                return
            if not self.pump(0.05):
                if text in self.text():
                    return
                raise AssertionError("line closed waiting for %r; screen:\n%s" % (text, self.text()))
        raise AssertionError("timed out waiting for %r; screen:\n%s" % (text, self.text()))

    def settle(self, quiet=0.3, timeout=10.0):
        """Pumps until nothing has arrived for `quiet` seconds."""
        deadline = time.monotonic() + timeout
        last = len(self.data)
        quiet_since = time.monotonic()
        while time.monotonic() < deadline and not self.closed:
            self.pump(0.05)
            if len(self.data) != last:
                last = len(self.data)
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since >= quiet:
                return

    def resize(self, columns, rows):
        """The window made another size: the emulator's screen, and the news
        to the server in the line's own way (`_send_size`).  Returns where
        in the data it happened; `resizes` keeps each."""
        self.size = (columns, rows)
        self.screen.resize(rows, columns)
        self.resizes.append((len(self.data), self.size))
        self._send_size()
        return len(self.data)

"""A web caller for tests: Debian's python3-websockets as the browser's
WebSocket, the screen decoded by pyte.

A ScreenCaller like the telnet and SSH callers (send, wait_for, settle,
text, rows, data, resize), so that the scenarios' helpers drive any line.
The event loop runs only inside those calls; what the server sends
meanwhile waits in the socket, as it would for a browser that is busy.
"""

import asyncio
import codecs
import json
import time

import pyte
import websockets

from screen_caller import ScreenCaller


class WebClient(ScreenCaller):
    def __init__(self, url, origin=None, size=(80, 25), ssl=None, send_size=True, headers=None):
        self.loop = asyncio.new_event_loop()
        self.size = size
        self.screen = pyte.Screen(*size)
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.data = bytearray()
        self.texts = []
        self.resizes = []  # (data offset, (columns, rows)) of each resize
        self.closed = False
        self.close_code = None

        async def connect():
            # No pings of our own: the server's pings are answered by the
            # library whenever the loop runs.
            return await websockets.connect(
                url, origin=origin, ssl=ssl, max_size=None, ping_interval=None,
                extra_headers=headers or {}, open_timeout=10)
        try:
            self.ws = self.loop.run_until_complete(connect())
        except BaseException:
            self.loop.close()
            raise
        self.reader = self.loop.create_task(self._read())
        if send_size:
            try:
                self._send_size()
            except websockets.ConnectionClosed:
                pass  # closed at once (every node busy): what came is in data

    async def _read(self):
        try:
            async for message in self.ws:
                if isinstance(message, bytes):
                    self.data += message
                    self.stream.feed(self.decoder.decode(message))
                else:
                    self.texts.append(message)
        except websockets.ConnectionClosed:
            pass
        self.closed = True
        self.close_code = self.ws.close_code

    def run(self, seconds):
        if not self.loop.is_closed():
            self.loop.run_until_complete(asyncio.sleep(seconds))

    def pump(self, timeout=0.05):
        """Lets what arrives within `timeout` in; False once the line is closed."""
        self.run(timeout)
        return not self.closed

    def send(self, data):
        """Bytes, or a str sent as UTF-8, in one binary message."""
        if isinstance(data, str):
            data = data.encode("utf-8")
        self.loop.run_until_complete(self.ws.send(bytes(data)))
        self.run(0)

    def send_text(self, text):
        self.loop.run_until_complete(self.ws.send(text))
        self.run(0)

    def _send_size(self):
        self.send_text(json.dumps({"cols": self.size[0], "rows": self.size[1]}))

    def wait_closed(self, timeout=10.0):
        """Until the server has closed; its close code."""
        deadline = time.monotonic() + timeout
        while not self.closed:
            if time.monotonic() > deadline:
                raise AssertionError("the connection stayed open:\n%s" % self.text())
            self.run(0.02)
        return self.close_code

    def close(self):
        """The way a closed tab ends: the closing handshake, then the socket."""
        if not self.closed:
            self.loop.run_until_complete(self.ws.close(code=1001))
        self.finish()

    def drop(self):
        """The way a lost network ends: the socket goes, nothing said."""
        self.ws.transport.abort()
        self.finish()

    def finish(self):
        try:
            self.loop.run_until_complete(asyncio.wait_for(self.reader, 5))
        except (asyncio.TimeoutError, asyncio.CancelledError):
            pass
        self.closed = True
        self.loop.close()

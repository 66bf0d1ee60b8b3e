#!/usr/bin/python3
"""A caller over SSH for the tests: Debian's OpenSSH client on a pseudo-
terminal of its own, what it shows decoded with pyte (which also answers
the server's cursor-position requests, as a real terminal does).

The password, when there is one, goes to the client through sshpass and
its environment (`sshpass -e`), never on a command line.

Run with /usr/bin/python3 (pyte is Debian's package).
"""

import codecs
import fcntl
import os
import pty
import select
import signal
import struct
import termios
import time

import pyte

from screen_caller import ScreenCaller

SSH = "/usr/bin/ssh"
SSHPASS = "/usr/bin/sshpass"


class Screen(pyte.Screen):
    """pyte's screen, answering cursor-position requests through the client."""

    def __init__(self, client, columns, rows):
        super().__init__(columns, rows)
        self.client = client

    def write_process_input(self, data):
        self.client.send(data)


def ssh_command(port, user, known_hosts, options=(), key=None, password=None, command=None):
    """The argument list of one ssh call: no configuration but ours, the
    test's known_hosts under one name for the server whatever its port."""
    argv = [SSHPASS, "-e"] if password is not None else []
    argv += [SSH, "-F", "/dev/null", "-p", str(port)]
    # ssh takes the first value given for an option: the scenario's win.
    for option in options:
        argv += ["-o", option]
    argv += ["-o", "UserKnownHostsFile=" + known_hosts,
             "-o", "HostKeyAlias=pelorand-test",
             "-o", "StrictHostKeyChecking=accept-new",
             "-o", "IdentityAgent=none", "-o", "IdentitiesOnly=yes",
             "-o", "ConnectTimeout=10", "-o", "LogLevel=ERROR"]
    if key is not None:
        argv += ["-i", key, "-o", "PasswordAuthentication=no",
                 "-o", "KbdInteractiveAuthentication=no"]
    argv.append(user + "@127.0.0.1")
    if command is not None:
        argv.append(command)
    return argv


class SshClient(ScreenCaller):
    """One caller: `argv` run on a pty of `size` columns and rows."""

    def __init__(self, argv, password=None, size=(80, 25), term="xterm"):
        self.size = size
        env = dict(os.environ)
        env["TERM"] = term
        env.pop("SSHPASS", None)
        if password is not None:
            env["SSHPASS"] = password
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            self._set_size(0, size)
            try:
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.screen = Screen(self, size[0], size[1])
        self.stream = pyte.Stream(self.screen)
        self.decoder = codecs.getincrementaldecoder("utf-8")("replace")
        self.data = bytearray()
        self.closed = False
        self.status = None

    @staticmethod
    def _set_size(fd, size):
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", size[1], size[0], 0, 0))

    def resize(self, columns, rows):
        """A new window size: the client hears of it as from a real window."""
        self.size = (columns, rows)
        self._set_size(self.fd, self.size)
        self.screen.resize(rows, columns)
        os.kill(self.pid, signal.SIGWINCH)

    def send(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        if self.closed:
            return
        try:
            os.write(self.fd, data)
        except OSError:
            self.closed = True

    def pump(self, timeout=0.05):
        """Reads what arrives within `timeout`; False once the client is gone."""
        if self.closed:
            return False
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return True
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            self.closed = True
            self.wait_exit()
            return False
        self.data += chunk
        self.stream.feed(self.decoder.decode(chunk))
        return True

    def output(self):
        return self.data.decode("utf-8", "replace")

    def wait_output(self, text, timeout=15.0):
        """Pumps until the client's output holds `text` (messages outside the screen)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and text not in self.output():
            if not self.pump(0.05):
                break
        if text not in self.output():
            raise AssertionError("no %r in the output:\n%s" % (text, self.output()[-3000:]))

    def wait_closed(self, timeout=15.0):
        """Until the client ends; its exit status."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.pump(0.1):
                return self.wait_exit()
        raise AssertionError("the client still runs; screen:\n%s" % self.text())

    def wait_exit(self, timeout=10.0):
        if self.status is not None:
            return self.status
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
            time.sleep(0.02)
        return None

    def kill(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.wait_exit()
        try:
            os.close(self.fd)
        except OSError:
            pass
        self.closed = True

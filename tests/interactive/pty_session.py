"""A qv16jtag run on a pseudo-terminal, driven as a person at the keyboard.

The tool runs as the session leader of a new pseudo-terminal, so that the
terminal's own Ctrl-C (byte 0x03) reaches it as SIGINT, as at a real console.
Reads wait for text to appear, bounded by LIMIT seconds only as a guard
against a hang: no step depends on how fast anything runs.
"""
import errno
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

LIMIT = float(os.environ.get("QV16_PTY_LIMIT", "120"))
ESCAPES = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[=>78]|[\x07\x08]")

UP = b"\x1b[A"
TAB = b"\t"
CTRL_C = b"\x03"
CTRL_D = b"\x04"
CTRL_U = b"\x15"
ENTER = b"\r"


class Failure(Exception):
    pass


class Session:
    def __init__(self, program, args, env, cwd, stderr_to=None, stdin_from=None):
        """Starts `program` with `args`; `stderr_to` (a path) sends its standard error to a file,
        `stdin_from` (a file descriptor, closed here) gives it its standard input."""
        self.out = b""
        self.seen = 0
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.chdir(cwd)
                if stderr_to:
                    err = os.open(stderr_to, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.dup2(err, 2)
                if stdin_from is not None:
                    os.dup2(stdin_from, 0)
                os.execve(program, [program] + list(args), env)
            finally:
                os._exit(127)
        if stdin_from is not None:
            os.close(stdin_from)
        self.pid, self.fd = pid, fd
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 100, 0, 0))
        self.status = None

    def text(self):
        """Everything shown so far, without terminal control sequences and carriage returns."""
        return ESCAPES.sub(b"", self.out).replace(b"\r", b"").decode("utf-8", "replace")

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 4096)
        except OSError as e:
            if e.errno != errno.EIO:
                raise
            data = b""
        if not data:
            raise EOFError
        self.out += data
        return True

    def expect(self, pattern):
        """Waits until `pattern` (a regular expression) shows after what was matched before."""
        rx = re.compile(pattern)
        while True:
            m = rx.search(self.text(), self.seen)
            if m:
                self.seen = m.end()
                return m
            try:
                if not self._read(LIMIT):
                    raise Failure("timed out waiting for %r" % pattern)
            except EOFError:
                raise Failure("the tool ended before %r showed" % pattern)

    def send(self, data):
        os.write(self.fd, data)

    def wait(self):
        """Reads to the end of the output and returns the exit status (128 + N for signal N)."""
        try:
            while self._read(LIMIT):
                pass
            raise Failure("the tool did not end")
        except EOFError:
            pass
        _, status = os.waitpid(self.pid, 0)
        os.close(self.fd)
        self.status = os.waitstatus_to_exitcode(status)
        if self.status < 0:
            self.status = 128 - self.status
        return self.status

    def interrupt(self):
        """SIGINT, as Ctrl-C sends it, and returns once the tool's handler has
        taken it: a second one sent after this is never merged into the first."""
        os.kill(self.pid, signal.SIGINT)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            with open("/proc/%d/status" % self.pid) as f:
                fields = dict(line.split(":", 1) for line in f if ":" in line)
            pending = int(fields["SigPnd"], 16) | int(fields["ShdPnd"], 16)
            if not pending & (1 << (signal.SIGINT - 1)):
                return
        raise Failure("the tool did not take SIGINT")

    def children(self):
        """Process ids of the tool's child processes right now."""
        path = "/proc/%d/task/%d/children" % (self.pid, self.pid)
        with open(path) as f:
            return [int(p) for p in f.read().split()]

    def kill(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

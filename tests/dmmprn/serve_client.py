"""The web page of `dmmprn --serve` from the outside, for the program checks, the browser
check and the benchmark: the program started on a free port, plain HTTP requests, and a
reader of its server-sent events.

Only the standard library is used.
"""
import os
import re
import select
import signal
import socket
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from log_model import expected_log  # noqa: E402,F401  (re-exported)
from polling import wait_until  # noqa: E402  (re-exported)

STEP_TIMEOUT = 30.0
SERVING = re.compile(rb"serving .* (?:at|on) (?:http://)?\[?([0-9a-f.:]+?)\]?:([0-9]+)")


class Served:
    """`dmmprn --serve ADDRESS LOG`, started and waited for until it says where it serves."""

    def __init__(self, program, log, address="0", folder=None, extra=()):
        self.stderr_path = Path(folder or Path(log).parent) / "serve-stderr.txt"
        self._stderr = open(self.stderr_path, "wb")
        self.process = subprocess.Popen([program, "--serve", address, *extra, str(log)],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=self._stderr)
        found = wait_until(self._serving, "the server to say where it serves",
                           describe=self.stderr)
        self.host = found.group(1).decode()
        self.port = int(found.group(2))

    def _serving(self):
        if self.process.poll() is not None:
            raise AssertionError(f"dmmprn ended ({self.process.returncode})\n{self.stderr()}")
        return SERVING.search(self.stderr_path.read_bytes())

    def stderr(self):
        return self.stderr_path.read_bytes().decode(errors="replace")

    def descriptors(self):
        """The sockets the server holds open."""
        folder = f"/proc/{self.process.pid}/fd"
        count = 0
        for name in os.listdir(folder):
            try:
                count += os.readlink(os.path.join(folder, name)).startswith("socket:")
            except OSError:
                pass
        return count

    def stop(self, signal_number=signal.SIGINT):
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        try:
            self.process.wait(timeout=STEP_TIMEOUT)
        finally:
            self._stderr.close()
            if self.process.stdout:
                self.process.stdout.close()
        return self.process.returncode

    def connect(self, timeout=STEP_TIMEOUT):
        return socket.create_connection(("127.0.0.1", self.port), timeout=timeout)

    def request(self, raw, timeout=STEP_TIMEOUT):
        """Sends `raw` bytes and returns (status, headers, body) of the answer, read until the
        server closes."""
        with self.connect(timeout) as connection:
            connection.sendall(raw)
            data = bytearray()
            while True:
                piece = connection.recv(65536)
                if not piece:
                    break
                data += piece
        return parse_response(bytes(data))

    def get(self, path, headers=(), method="GET"):
        lines = [f"{method} {path} HTTP/1.0", "Host: test"] + [f"{k}: {v}" for k, v in headers]
        return self.request(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))


def parse_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1]) if lines and len(lines[0].split()) > 1 else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


class EventReader:
    """One client of /events over HTTP/1.0 (so the stream is not chunked): its events as
    (name, id, data) in the order they came."""

    def __init__(self, served, last_event_id=None, receive_buffer=None):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer is not None:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.socket.settimeout(STEP_TIMEOUT)
        self.socket.connect(("127.0.0.1", served.port))
        lines = ["GET /events HTTP/1.0", "Host: test"]
        if last_event_id is not None:
            lines.append(f"Last-Event-ID: {last_event_id}")
        self.socket.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = bytearray()
        self.headers = None
        self.events = []
        self.closed = False

    def close(self):
        self.socket.close()

    def pump(self, timeout=0.05):
        """Takes what has come within `timeout` seconds."""
        ready, _, _ = select.select([self.socket], [], [], timeout)
        if not ready:
            return
        piece = self.socket.recv(1 << 20)
        if not piece:
            self.closed = True
            return
        self.buffer += piece
        if self.headers is None and b"\r\n\r\n" in self.buffer:
            head, _, rest = bytes(self.buffer).partition(b"\r\n\r\n")
            self.headers = parse_response(head + b"\r\n\r\n")
            self.buffer = bytearray(rest)
        if self.headers is not None:
            self._take_events()

    def _take_events(self):
        while b"\n\n" in self.buffer:
            block, _, rest = bytes(self.buffer).partition(b"\n\n")
            self.buffer = bytearray(rest)
            fields = {}
            for line in block.decode("utf-8").split("\n"):
                name, _, value = line.partition(": ")
                fields[name] = value
            if "event" in fields:
                self.events.append((fields["event"], fields.get("id"), fields.get("data")))

    def wait_for(self, condition, what, timeout=STEP_TIMEOUT):
        def check():
            self.pump()
            if condition(self.events):
                return True
            if self.closed:
                raise AssertionError(f"the stream ended while waiting for {what}")
            return False

        wait_until(check, what, timeout)

    def readings(self):
        return [event for event in self.events if event[0] == "reading"]

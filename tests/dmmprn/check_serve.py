#!/usr/bin/env python3
"""dmmprn --serve over plain HTTP: methods, paths, bounds and timeouts, the event stream and
its resume, the downloads, and the address it listens on.

Usage: check_serve.py DMMPRN   (the path of the built program)
"""
import csv
import io
import json
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from serve_client import EventReader, Served, expected_log, wait_until  # noqa: E402

PROGRAM = None
OPENING = (b"03-01-2000", b"09:00:00")
CLOSING = (b"03-01-2000", b"09:10:00")
RUN = "2000-03-01T09:00:00"
REPLIES = [b"DC  1.234   V\r", b"DC -0.512  mV\r", b"OH   O.L MOhm\r", b"<img src=x>   ",
           b"DC          V\r", b'"><svg onload=', b"OH  4.700 kOhm"]
# The bounds the manual states.
CONNECTIONS = 100
IDLE_TIMEOUT = 10.0


def replies(count):
    return [REPLIES[index % len(REPLIES)] for index in range(count)]


def complete_log(count):
    return expected_log(OPENING, replies(count), b"USER ABORTED OPERATION", CLOSING)


def open_ended_log(count):
    return expected_log(OPENING, replies(count))


class Serve(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.log = Path(self.folder.name) / "DMM.PRN"

    def serve(self, data, *extra, address="0"):
        self.log.write_bytes(data)
        served = Served(PROGRAM, self.log, address=address, extra=extra)
        self.addCleanup(served.stop)
        return served

    def state(self, served):
        status, _, body = served.get("/state")
        self.assertEqual(status, 200)
        return json.loads(body)

    def wait_for_readings(self, served, count):
        wait_until(lambda: self.state(served)["readings"] == count, f"{count} readings served")

    def test_answers_only_get_and_head_on_its_own_paths(self):
        served = self.serve(complete_log(7))
        self.wait_for_readings(served, 7)
        for method in ["POST", "PUT", "DELETE", "PATCH", "OPTIONS", "BREW"]:
            with self.subTest(method):
                status, headers, _ = served.get("/", method=method)
                self.assertEqual(status, 405)
                self.assertEqual(headers.get("allow"), "GET, HEAD")
        status, headers, body = served.request(
            b"POST /state HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\nConnection: close\r\n"
            b"\r\nhello")
        self.assertEqual(status, 405)
        status, headers, body = served.get("/", method="HEAD")
        self.assertEqual((status, body), (200, b""))
        for path in ["/../../etc/passwd", "/%2e%2e/", "/%2e%2e/%2e%2e/etc/passwd",
                     "/..%2f..%2fetc%2fpasswd", "/%00", "/%2fetc%2fpasswd", "/index.html",
                     "/./", "//etc/passwd", "/page.js/..", "/readings.csv%00.txt"]:
            with self.subTest(path):
                self.assertEqual(served.get(path)[0], 404)
        # A NUL sent raw ends the path where it stands, as the server library reads the
        # request line: what is answered is at most one of the fixed routes, never a file.
        page = served.get("/")[2]
        state = served.get("/state")[2]
        for raw, same in [(b"GET /\x00 HTTP/1.0\r\n\r\n", page),
                          (b"GET /\x00/../../etc/passwd HTTP/1.0\r\n\r\n", page),
                          (b"GET /state\x00/../../../etc/passwd HTTP/1.0\r\n\r\n", state),
                          (b"GET /\x00etc/passwd HTTP/1.0\r\n\r\n", page)]:
            with self.subTest(raw):
                status, _, body = served.request(raw)
                self.assertIn(status, (200, 400, 404))
                self.assertNotIn(b"root:", body)
                if status == 200:
                    self.assertEqual(body, same)
        self.assertEqual(served.get("/")[0], 200, "the server goes on")

    def test_every_answer_carries_the_pages_safety_headers(self):
        served = self.serve(complete_log(3))
        for path in ["/", "/page.js", "/state", "/readings.csv", "/nothing"]:
            with self.subTest(path):
                _, headers, _ = served.get(path)
                self.assertEqual(headers.get("x-content-type-options"), "nosniff")
                policy = headers.get("content-security-policy", "")
                self.assertIn("script-src 'self'", policy)
                self.assertNotIn("unsafe", policy)
        reader = EventReader(served)
        self.addCleanup(reader.close)
        reader.wait_for(lambda events: events, "the first event")
        status, headers, _ = reader.headers
        self.assertEqual(status, 200)
        self.assertTrue(headers["content-type"].startswith("text/event-stream"))
        self.assertEqual(headers["cache-control"], "no-store")

    def test_a_100_kb_header_is_refused_and_the_server_goes_on(self):
        served = self.serve(complete_log(3))
        raw = b"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + b"a" * 100_000 + b"\r\n\r\n"
        try:
            status = served.request(raw)[0]
        except ConnectionResetError:
            status = None  # closed while the rest was still being sent: refused too
        if status is not None:
            self.assertGreaterEqual(status, 400)
            self.assertLess(status, 500)
        long_path = b"GET /" + b"a" * 100_000 + b" HTTP/1.1\r\nHost: t\r\n\r\n"
        try:
            status = served.request(long_path)[0]
            self.assertTrue(400 <= status < 500, status)
        except ConnectionResetError:
            pass
        self.assertEqual(served.get("/")[0], 200)

    def test_bounds_connections_and_closes_idle_ones(self):
        served = self.serve(complete_log(3))
        base = served.descriptors()
        half = served.connect(timeout=3 * IDLE_TIMEOUT)
        self.addCleanup(half.close)
        half.sendall(b"GET / HTTP/1.1\r\nHost:")
        sent_at = time.monotonic()
        wait_until(lambda: served.descriptors() == base + 1, "the half request taken")
        idle = [served.connect() for _ in range(200)]
        self.addCleanup(lambda: [each.close() for each in idle])
        wait_until(lambda: served.descriptors() >= base + CONNECTIONS,
                   "the server to take connections up to its bound")
        self.assertEqual(served.descriptors(), base + CONNECTIONS)
        # The next page waits its turn behind those that came before it, each closed after
        # the idle timeout, and is served.
        following = served.connect(timeout=3 * IDLE_TIMEOUT)
        self.addCleanup(following.close)
        following.sendall(b"GET /state HTTP/1.0\r\n\r\n")
        # The half request: closed after the idle timeout, not before.
        self.assertEqual(half.recv(1024), b"")
        closed_after = time.monotonic() - sent_at
        self.assertGreater(closed_after, IDLE_TIMEOUT - 1.5)
        self.assertLess(closed_after, IDLE_TIMEOUT + 5)
        answer = bytearray()
        while piece := following.recv(65536):
            answer += piece
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer[:100])
        self.assertLess(time.monotonic() - sent_at, 2 * IDLE_TIMEOUT + 10)
        for each in idle:
            each.close()
        started = time.monotonic()
        self.assertEqual(served.get("/state")[0], 200)
        self.assertLess(time.monotonic() - started, 5.0)

    def test_a_page_that_never_reads_is_dropped_without_delaying_the_others(self):
        data = complete_log(8000)
        first = data[:len(data) // 20]
        served = self.serve(first)
        stalled = EventReader(served, receive_buffer=4096)
        self.addCleanup(stalled.close)
        reader = EventReader(served)
        self.addCleanup(reader.close)
        reader.wait_for(lambda events: len(reader.readings()) > 0, "the first readings")
        with open(self.log, "ab") as file:
            file.write(data[len(first):])
        grown_at = time.monotonic()
        reader.wait_for(lambda events: events and any(e[0] == "end" for e in events),
                        "the whole run at the reading page", timeout=20)
        self.assertEqual(len(reader.readings()), 8000)
        # All of it came before the stalled page could have been dropped (no connection is
        # closed before the idle timeout): nothing waited for that page.
        self.assertLess(time.monotonic() - grown_at, IDLE_TIMEOUT - 1.5)
        self.assertEqual(served.get("/state")[0], 200)
        # The stalled page: its connection is closed once it has moved nothing for the idle
        # timeout; it got far less than the run.
        stalled.socket.settimeout(IDLE_TIMEOUT + 15)
        deadline = time.monotonic() + IDLE_TIMEOUT + 15
        while not stalled.closed and time.monotonic() < deadline:
            time.sleep(0.5)
            if time.monotonic() - grown_at > IDLE_TIMEOUT + 2:
                stalled.pump(1.0)
        self.assertTrue(stalled.closed, "the stalled page was never dropped")
        self.assertLess(len(stalled.readings()), 8000)

    def test_a_page_that_comes_back_gets_what_it_missed_and_nothing_twice(self):
        data = open_ended_log(40)
        served = self.serve(data[:len(data) // 2])
        first = EventReader(served)
        self.addCleanup(first.close)
        first.wait_for(lambda events: first.readings(), "some readings")
        first.pump(0.3)
        seen = first.readings()
        first.close()
        self.log.write_bytes(complete_log(40))
        self.wait_for_readings(served, 40)
        again = EventReader(served, last_event_id=seen[-1][1])
        self.addCleanup(again.close)
        again.wait_for(lambda events: any(e[0] == "end" for e in events), "the end")
        numbers = [json.loads(e[2])["reading"] for e in seen + again.readings()]
        self.assertEqual(numbers, list(range(1, 41)))
        self.assertEqual([e[1] for e in again.readings()],
                         [f"{RUN}/{n}" for n in range(len(seen) + 1, 41)])
        self.assertFalse(any(e[0] == "run" for e in again.events))
        after_end = EventReader(served, last_event_id=f"{RUN}/end")
        self.addCleanup(after_end.close)
        after_end.wait_for(lambda events: any(e[0] == "state" for e in events), "the state")
        self.assertEqual([e[0] for e in after_end.events], ["state"])
        other = EventReader(served, last_event_id="1999-01-01T00:00:00/12")
        self.addCleanup(other.close)
        other.wait_for(lambda events: any(e[0] == "end" for e in events), "the whole run")
        self.assertEqual(other.events[0][:2], ("run", f"{RUN}/0"))
        self.assertEqual(len(other.readings()), 40)

    def test_downloads_equal_what_the_command_line_writes(self):
        served = self.serve(complete_log(50))
        self.wait_for_readings(served, 50)
        expected = subprocess.run([PROGRAM, "--csv", "-", str(self.log)], capture_output=True,
                                  check=True).stdout
        status, headers, body = served.get("/readings.csv")
        self.assertEqual(status, 200)
        self.assertEqual(body, expected)
        self.assertIn("attachment", headers["content-disposition"])
        summary = subprocess.run([PROGRAM, "--summary", str(self.log)], capture_output=True,
                                 check=True).stdout
        self.assertEqual(served.get("/summary")[2], summary)
        lines = served.get("/readings.jsonl")[2].decode("utf-8").splitlines()
        rows = list(csv.DictReader(io.StringIO(expected.decode("ascii"), newline="")))
        self.assertEqual(len(lines), 50)
        for line, row in zip(lines, rows):
            record = json.loads(line)
            self.assertEqual(record["reply"], row["reply"].lstrip("'"))
            self.assertEqual(record["run"], RUN)
            self.assertNotIn("<", line)

    def test_says_when_the_log_cannot_be_read_now(self):
        served = self.serve(complete_log(3))
        self.wait_for_readings(served, 3)
        self.log.write_bytes(b"not a reading log\r\n")
        for path in ("/readings.csv", "/summary"):
            with self.subTest(path):
                status, headers, body = served.get(path)
                self.assertEqual(status, 503, body)
                self.assertNotIn("content-disposition", headers)
        self.log.unlink()
        self.assertEqual(served.get("/readings.csv")[0], 503)
        self.log.write_bytes(complete_log(2))
        self.assertEqual(served.get("/summary")[0], 200)
        self.assertEqual(served.get("/")[0], 200)

    def test_downloads_carry_the_loggers_zone_when_told(self):
        served = self.serve(complete_log(5), "--log-tz", "UTC0")
        self.wait_for_readings(served, 5)
        expected = subprocess.run([PROGRAM, "--log-tz", "UTC0", "--csv", "-", str(self.log)],
                                  capture_output=True, check=True).stdout
        self.assertIn(b"+00:00,", expected)
        self.assertEqual(served.get("/readings.csv")[2], expected)
        last = json.loads(served.get("/state")[2])["last"]
        self.assertTrue(last["estimated_time"].endswith("+00:00"), last)

    def test_listens_on_the_machine_only_unless_told(self):
        served = self.serve(complete_log(3))
        self.assertEqual(served.host, "127.0.0.1")
        self.assertIn("this machine only", served.stderr())
        wide = Served(PROGRAM, self.log, address="0.0.0.0:0")
        self.addCleanup(wide.stop)
        self.assertIn("to the network", wide.stderr())
        self.assertIn("http://", wide.stderr())
        self.assertEqual(wide.get("/state")[0], 200)

    def test_an_address_it_cannot_listen_on_is_a_clear_message(self):
        served = self.serve(complete_log(3))
        cases = {
            f"127.0.0.1:{served.port}": (1, b"the port is in use"),
            f"{served.port}": (1, b"the port is in use"),
            "192.0.2.1:8080": (1, b"not one of this machine's"),
            "no-such-host.invalid:8080": (1, b"the address is not known"),
            "70000": (2, b"--serve needs"),
            "a:b:1": (2, b"--serve needs"),
        }
        for address, (status, message) in cases.items():
            with self.subTest(address):
                result = subprocess.run([PROGRAM, "--serve", address, str(self.log)],
                                        capture_output=True, timeout=30)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(result.stderr.startswith(b"dmmprn: "), result.stderr)

    def test_ends_on_a_signal_with_its_status(self):
        for number in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]:
            with self.subTest(number):
                self.log.write_bytes(open_ended_log(5))
                served = Served(PROGRAM, self.log)
                reader = EventReader(served)
                reader.wait_for(lambda events: events, "the stream")
                self.assertEqual(served.stop(number), 128 + number)
                reader.close()


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)

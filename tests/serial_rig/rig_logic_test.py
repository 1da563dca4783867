"""The rigs' own logic, without QEMU: where a power cut is judged to have fallen, the exit
status a rig's outcome gives, and the replug's meter falling silent and answering again."""

import socket
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import power_rig  # noqa: E402
import rig_command  # noqa: E402
import run_rig  # noqa: E402
from power_rig import PORT_PROMPT, RESPONDING, SHUTDOWN_PROMPT  # noqa: E402

READINGS = "status"


class WhereTheCutFell(unittest.TestCase):
    CASES = [
        # moment, screen at the cut, count shown, what the log is, the problem (None: none)
        ("readings", READINGS, 3000, "prefix", None),
        ("readings", READINGS, 12, "older", None),
        ("readings", SHUTDOWN_PROMPT, 8000, "whole", "fell on the shutdown prompt"),
        ("readings", READINGS, 8000, "prefix", "after the run had ended"),
        ("readings", READINGS, 7990, "whole", "after the run had ended"),
        ("settle", RESPONDING, 0, "older", None),
        ("settle", READINGS, 40, "older", "fell on the readings"),
        ("shutdown prompt", SHUTDOWN_PROMPT, 3000, "whole", None),
        ("shutdown prompt", READINGS, 3000, "prefix", "fell on the readings"),
        ("port prompt", PORT_PROMPT, 0, "older", None),
        ("port prompt", RESPONDING, 0, "older", "fell on the settle"),
    ]

    def test_each_moment_on_its_own_screen(self):
        for moment, screen, shown, kind, problem in self.CASES:
            with self.subTest(moment=moment, screen=screen, shown=shown, kind=kind):
                cut = power_rig.Cut(1, moment, paced=False, neighbour=True)
                missed = power_rig.missed_moment(cut, screen, shown, kind)
                if problem is None:
                    self.assertIsNone(missed)
                else:
                    self.assertIn(problem, missed or "")

    def assess_readings_cut(self, kinds, moment):
        older = power_rig.older_log()
        cut = power_rig.Cut(1, "readings", paced=False, neighbour=True)
        counts = [(1.0, 5)]
        return power_rig.assess(cut, older, moment, counts, kinds, True, older, "clean").result

    def test_the_screen_before_the_cut_counts_not_a_capture_after_it(self):
        after = self.assess_readings_cut([(1.0, READINGS), (2.5, SHUTDOWN_PROMPT)], moment=2.0)
        self.assertEqual(after["at_cut"], READINGS)
        self.assertEqual(after["problems"], [])
        before = self.assess_readings_cut([(1.0, READINGS), (1.5, SHUTDOWN_PROMPT)], moment=2.0)
        self.assertEqual(before["at_cut"], SHUTDOWN_PROMPT)
        self.assertTrue(any("meant for the readings, the cut fell on the shutdown prompt" in p
                            for p in before["problems"]), before["problems"])


class RigChannel(unittest.TestCase):
    CASES = [
        ("", []),
        ("RIG USB /dev/ttyUSB0\r\n", ["USB /dev/ttyUSB0"]),
        ("RIG USB /dev/ttyUSB*\r\nRIG USB /dev/ttyUSB", ["USB /dev/ttyUSB*"]),
        ("RIG EXIT 0\r", []),
        ("meter-sim: ready\nRIG EXIT 0\r\nRIG EX", ["EXIT 0"]),
    ]

    def test_only_whole_lines_count(self):
        for text, lines in self.CASES:
            with self.subTest(text=text):
                self.assertEqual(power_rig.rig_channel_lines(text), lines)


class ExitStatus(unittest.TestCase):
    OPTIONS = {"--guest": dict(required=True)}

    def status(self, run, argv=("--work-dir", "w", "--guest", "g")):
        return rig_command.run_command("the rig\nmore", self.OPTIONS, run, list(argv))

    def test_outcomes(self):
        def raises(error):
            def run(args):
                raise error
            return run

        cases = [("passed", lambda args: 0, 0), ("a check failed", lambda args: 1, 1),
                 ("skipped", raises(rig_command.Skip("no QEMU")), rig_command.SKIPPED),
                 ("out of step", raises(rig_command.RigError("timed out")), 1)]
        for name, run, wanted in cases:
            with self.subTest(name):
                self.assertEqual(self.status(run), wanted)

    def test_shared_and_own_options(self):
        seen = []
        self.status(lambda args: seen.append(args) or 0)
        self.assertEqual((seen[0].work_dir, seen[0].guest, seen[0].kernel),
                         ("w", "g", "/boot/vmlinuz-*"))
        for argv in (["--guest", "g"], ["--work-dir", "w"]):
            with self.subTest(argv=argv), self.assertRaises(SystemExit):
                self.status(lambda args: 0, argv)


class MonitorEnd(unittest.TestCase):
    """Whether QEMU has closed its machine protocol socket, asked of a socket with a timeout
    (as the monitor's is after a command) without waiting it out."""

    def monitor(self, ours, qemu):
        qemu.sendall(b'{"QMP": {}}\n{"return": {}}\n')  # the greeting, the capabilities
        monitor = run_rig.Monitor(ours, run_rig.Deadline(30))
        ours.settimeout(30)
        return monitor

    def test_open_silent_and_closed(self):
        ours, qemu = socket.socketpair()
        with ours, qemu:
            monitor = self.monitor(ours, qemu)
            started = time.monotonic()
            self.assertFalse(monitor.closed())
            self.assertLess(time.monotonic() - started, 5, "closed() waited for the socket")
            self.assertEqual(ours.gettimeout(), 30)
            qemu.sendall(b'{"event": "X"}\n')
            self.assertFalse(monitor.closed())
            qemu.close()
            self.assertFalse(monitor.closed(), "a message is still to be read")
            ours.recv(64)
            self.assertTrue(monitor.closed())


class SilentMeter(unittest.TestCase):
    """The host meter on the adapter's far end, here on a socket of the test's own."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        path = Path(self.folder.name) / "usb"
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(str(path))
        self.listener.listen(1)
        self.meter = power_rig.HostMeter(path)
        self.listener.settimeout(10)
        self.line, _ = self.listener.accept()
        self.line.settimeout(10)

    def tearDown(self):
        self.line.close()
        self.meter.close()
        self.listener.close()
        self.folder.cleanup()

    def reply(self):
        data = b""
        while not data.endswith(b"\r"):
            chunk = self.line.recv(64)
            self.assertTrue(chunk, "the meter closed the line")
            data += chunk
        return data

    def wait_until_dropped(self, count):
        deadline = time.monotonic() + 10
        while self.meter.dropped < count and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(self.meter.dropped, count)

    def test_silent_from_the_pause_on_and_answering_after_resume(self):
        self.line.sendall(b"D\r")
        self.assertEqual(self.reply(), power_rig.REPLIES[0])
        self.assertEqual(self.meter.pause(), 1)
        self.line.sendall(b"D\rD\r")
        self.wait_until_dropped(2)
        self.meter.resume()
        self.line.sendall(b"D\r")
        # The next bytes on the line are the answer to the request after the resume, and the
        # one before it: nothing was sent for the two requests of the pause.
        self.assertEqual(self.reply(), power_rig.REPLIES[1])
        self.assertEqual(self.meter.pause(), 2)  # taken under the meter's lock: final
        self.assertEqual(self.meter.sent, power_rig.REPLIES[:2])


if __name__ == "__main__":
    unittest.main()

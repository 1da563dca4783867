#!/usr/bin/env python3
"""The dmmprn program from the outside: exit statuses, messages, and outputs read back by
Python's own XML and CSV readers.

Usage: check_program.py DMMPRN   (the path of the built program)
"""
import csv
import datetime
import fcntl
import io
import os
import re
import select
import signal
import subprocess
import sys
import termios
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from log_model import expected_log  # noqa: E402

PROGRAM = None
SVG = "{http://www.w3.org/2000/svg}"


OPENING = (b"03-01-2000", b"09:00:00")
CLOSING = (b"03-01-2000", b"09:01:00")
REPLIES = [
    b"DC  1.234   V\r",
    b"DC -0.512  mV\r",
    b"OH   O.L MOhm\r",
    b"\x1b]0;ow\x07<&>\"'\r\n",
    b"DC          V\r",
    b'a,"b"\\\x00\xff\xb5    \r',
    b"OH  4.700 kOhm",
    b"DC  0.999   V\r",
]
VALUES = 4  # replies above that carry a value: 1.234 V, -0.512 mV, 4.700 kOhm, 0.999 V


def unescape(text):
    """Reads the visible form of a reply back into its bytes."""
    out = bytearray()
    index = 0
    while index < len(text):
        if text[index] != "\\":
            out.append(ord(text[index]))
            index += 1
            continue
        code = text[index + 1]
        if code == "x":
            out.append(int(text[index + 2:index + 4], 16))
            index += 4
        else:
            out.append({"\\": 92, "r": 13, "n": 10, "t": 9}[code])
            index += 2
    return bytes(out)


class Program(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write_log(self, data, name="DMM.PRN"):
        with open(self.path(name), "wb") as file:
            file.write(data)
        return self.path(name)

    def run_program(self, *args):
        return subprocess.run([PROGRAM, *args], capture_output=True, timeout=60)

    def complete_log(self, replies=REPLIES):
        return expected_log(OPENING, replies, b"USER ABORTED OPERATION", CLOSING)

    def test_outputs_read_back_with_standard_readers(self):
        log = self.write_log(self.complete_log())
        result = self.run_program(log, "--csv", self.path("out.csv"), "--svg",
                                  self.path("out.svg"), "--summary")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"\x1b", result.stdout)
        self.assertIn(b"Readings:     8\n", result.stdout)

        tree = ElementTree.parse(self.path("out.svg"))
        self.assertEqual(tree.getroot().tag, SVG + "svg")
        paths = [element for element in tree.iter(SVG + "path")
                 if element.get("class") == "series"]
        self.assertEqual(len(paths), 2)  # V and Ohm
        points = sum(len(re.findall("[ML]", element.get("d"))) for element in paths)
        self.assertEqual(points, VALUES)
        texts = "".join(element.text or "" for element in tree.iter(SVG + "text"))
        self.assertIn("kOhm", texts)

        with open(self.path("out.csv"), newline="", encoding="ascii") as file:
            rows = list(csv.reader(file))
        self.assertEqual(rows[0], ["reading", "reply", "mode", "value", "unit",
                                   "estimated_time", "status", "elapsed_s", "run",
                                   "base_value", "base_unit"])
        self.assertEqual(len(rows), 1 + len(REPLIES))
        for row, reply in zip(rows[1:], REPLIES):
            self.assertEqual(unescape(row[1]), reply)
        self.assertEqual(rows[2][2:5], ["DC", "-0.512", "mV"])
        self.assertEqual(rows[2][9:11], ["-0.000512", "V"])
        self.assertEqual(rows[3][2:5], ["OH", "", "MOhm"])
        self.assertEqual(rows[4][2:5], ["", "", ""])
        self.assertEqual(rows[-1][5], "2000-03-01T09:01:00.000")
        self.assertEqual([row[6] for row in rows[1:]],
                         ["ok", "ok", "overload", "unknown", "blank", "unknown", "ok", "ok"])
        self.assertEqual(float(rows[-1][7]), 60.0)
        self.assertEqual(float(rows[1][7]), 7.5)

    def test_csv_to_standard_output(self):
        log = self.write_log(self.complete_log())
        result = self.run_program("--csv", "-", log)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = list(csv.reader(io.StringIO(result.stdout.decode("ascii"), newline="")))
        self.assertEqual(len(rows), 1 + len(REPLIES))

    def test_charts_a_run_without_values(self):
        log = self.write_log(self.complete_log([b"XXXXXXXXXXXXX\r"]))
        result = self.run_program(log, "--svg", "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        root = ElementTree.fromstring(result.stdout)
        self.assertEqual([p for p in root.iter(SVG + "path") if p.get("class") == "series"], [])

    def test_refuses_what_is_no_log(self):
        os.mkdir(self.path("folder"))
        cases = {
            "text": self.write_log(b"Monday\nDC 1.234 V\n", "notes.txt"),
            "empty": self.write_log(b"", "empty.prn"),
            "missing": self.path("nowhere.prn"),
            "folder": self.path("folder"),
        }
        for name, path in cases.items():
            with self.subTest(name):
                result = self.run_program(path, "--csv", self.path(name + ".csv"))
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.startswith(b"dmmprn: "), result.stderr)
                self.assertFalse(os.path.exists(self.path(name + ".csv")))

    def test_names_reach_standard_error_escaped(self):
        name = "\x1b]0;owned\x07\x1b[2J.prn"
        log = self.write_log(self.complete_log()[:200], name)
        os.mkdir(self.path("folder" + name))
        cases = {
            "missing": [self.path("gone" + name)],
            "cut short": [log, "--csv", self.path("out.csv")],
            "unwritable": [log, "--csv", self.path("no-folder/" + name)],
            "followed folder": ["--follow", self.path("folder" + name)],
        }
        for what, args in cases.items():
            with self.subTest(what):
                result = self.run_program(*args)
                self.assertTrue(result.stderr.startswith(b"dmmprn: "), result.stderr)
                self.assertNotIn(b"\x1b", result.stderr)
                self.assertNotIn(b"\x07", result.stderr)
                self.assertIn(b"\\x1B", result.stderr)

    def test_keeps_the_log_when_asked_to_write_over_it(self):
        data = self.complete_log()
        log = self.write_log(data)
        result = self.run_program(log, "--csv", log)
        self.assertEqual(result.returncode, 1)
        with open(log, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_keeps_one_output_when_asked_to_write_another_over_it(self):
        log = self.write_log(self.complete_log())
        csv = self.path("out.csv")
        alias = self.path("alias.svg")
        os.symlink(csv, alias)
        for name, svg in {"the same name": csv, "another name": alias}.items():
            with self.subTest(name):
                result = self.run_program(log, "--csv", csv, "--svg", svg)
                self.assertNotEqual(result.returncode, 0)
                if os.path.exists(csv):
                    with open(csv, "rb") as file:
                        self.assertTrue(file.read().startswith(b"reading,reply,"))

    def test_keeps_the_log_when_standard_output_is_it(self):
        data = self.complete_log()
        log = self.write_log(data)
        for args in (["--csv", "-"], ["--summary"]):
            with self.subTest(args[0]):
                with open(log, "ab") as appended:
                    result = subprocess.run([PROGRAM, log] + args, stdout=appended,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(result.returncode, 1)
                with open(log, "rb") as file:
                    self.assertEqual(file.read(), data)

    def test_reports_output_that_cannot_be_written(self):
        log = self.write_log(self.complete_log())
        for args in (["--help"], [log], [log, "--csv", "-"]):
            with self.subTest(args[-1]):
                with open("/dev/full", "wb") as full:
                    result = subprocess.run([PROGRAM] + args, stdout=full,
                                            stderr=subprocess.PIPE, timeout=60)
                self.assertNotEqual(result.returncode, 0)
                self.assertTrue(result.stderr.startswith(b"dmmprn: "), result.stderr)

    def test_reads_a_log_a_crash_left(self):
        data = self.complete_log()[:57 + 42 * 3 + 20]
        log = self.write_log(data)
        result = self.run_program(log)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Readings:     3\n", result.stdout)
        self.assertIn(b"reading 4, is cut short", result.stdout)
        quiet = self.run_program(log, "--csv", self.path("out.csv"))
        self.assertEqual(quiet.returncode, 0)
        self.assertIn(b"cut short", quiet.stderr)

    def test_reads_a_log_that_a_power_cut_left_ending_in_zero_blocks(self):
        whole = expected_log(OPENING, [REPLIES[0]] * 30, b"USER ABORTED OPERATION", CLOSING)
        log = self.write_log(whole[:1024] + b"\x00" * 1024)
        cut = self.write_log(whole[:1024], "cut.prn")
        result = self.run_program(log, "--csv", self.path("out.csv"))
        without_zeros = self.run_program(cut, "--csv", self.path("cut.csv"))
        self.assertEqual(result.returncode, without_zeros.returncode)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"ends in 1024 zero bytes, as a power cut leaves it", result.stderr)
        with open(self.path("out.csv"), "rb") as out, open(self.path("cut.csv"), "rb") as ref:
            self.assertEqual(out.read(), ref.read())
        summary = self.run_program(log)
        self.assertIn(b"Readings:     23\n", summary.stdout)
        self.assertIn(b"Note:         The log ends in 1024 zero bytes", summary.stdout)

    def test_salvages_what_comes_before_unreadable_bytes(self):
        data = expected_log(OPENING, [REPLIES[0]]) + b"\xff" * 100
        log = self.write_log(data)
        result = self.run_program(log, "--csv", self.path("out.csv"))
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"does not have the layout", result.stderr)
        with open(self.path("out.csv"), newline="", encoding="ascii") as file:
            self.assertEqual(len(list(csv.reader(file))), 2)

    def test_command_line_errors(self):
        log = self.write_log(self.complete_log())
        for args in ([], [log, "--bogus"], [log, "--csv", "-", "--svg", "-"], [log, log]):
            with self.subTest(args):
                result = self.run_program(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"--help", result.stderr)
        help_result = self.run_program("--help")
        self.assertEqual(help_result.returncode, 0)
        self.assertIn(b"Usage: dmmprn", help_result.stdout)

    def test_ctrl_c_ends_the_wait_for_a_password_from_a_pipe(self):
        log = self.write_log(self.complete_log())
        fifo = self.path("password")
        os.mkfifo(fifo)
        fifo_identity = identity(os.stat(fifo))
        # A writer that never writes: the program's open returns at once and its read waits.
        writer = os.open(fifo, os.O_RDWR | os.O_CLOEXEC)
        self.addCleanup(os.close, writer)

        def reads_the_pipe(process):
            for name in os.listdir("/proc/%d/fd" % process.pid):
                try:
                    if identity(os.stat("/proc/%d/fd/%s" % (process.pid, name))) == fifo_identity:
                        return True
                except OSError:
                    pass
            return False
        for follow in ([], ["--follow"]):
            with self.subTest(follow=follow):
                process = subprocess.Popen(
                    [PROGRAM, *follow, "--mqtt", "mqtt://meter@127.0.0.1:1/lab",
                     "--mqtt-password-file", fifo, log],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.addCleanup(lambda process=process: process.poll() is None and process.kill())
                wait_until(lambda: process.poll() is not None or reads_the_pipe(process),
                           "the program to read the password from the pipe")
                process.send_signal(signal.SIGINT)
                _, err = process.communicate(timeout=STEP_TIMEOUT)
                self.assertIn(process.returncode, (-signal.SIGINT, 128 + signal.SIGINT), err)

    def test_help_and_manual_page_name_the_same_options(self):
        manual = (Path(__file__).resolve().parents[2] / "doc" / "dmmprn.1").read_text()
        option = re.compile(r"(?<![\w-])--[a-z][a-z-]*")
        in_manual = set(option.findall(manual.replace("\\-", "-"))) - {"--help"}
        in_help = set(option.findall(self.run_program("--help").stdout.decode()))
        self.assertEqual(in_help, in_manual)
        for each in ("--serve", "--json", "--mqtt", "--log-tz", "--force", "--append"):
            self.assertIn(each, in_help)


BRAILLE = re.compile("[\u2800-\u28ff]")
UTF8 = {"LC_ALL": "C.UTF-8"}
ASCII = {"LC_ALL": "C"}
STEP_TIMEOUT = 30.0


def wait_until(condition, what, timeout=STEP_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def local_stamp_now(seconds_ago=0):
    """The local date and time as the logger writes them in its opening line."""
    now = datetime.datetime.now() - datetime.timedelta(seconds=seconds_ago)
    return (now.strftime("%m-%d-%Y").encode(), now.strftime("%H:%M:%S").encode())


def note_seen(taken, seen):
    """Notes the local time for each whole row of `taken` that `seen` has no time for yet."""
    if seen is not None:
        now = datetime.datetime.now()
        seen.extend([now] * (bytes(taken).count(b"\r\n") - len(seen)))


def bytes_read(process):
    """What `process` has read so far, from files, pipes and its change notices alike."""
    with open("/proc/%d/io" % process.pid) as io_counts:
        return int(re.search(r"rchar:\s+(\d+)", io_counts.read()).group(1))


def identity(status):
    return status.st_dev, status.st_ino


def watches_for_changes(process):
    """Whether `process` holds its change notice: it has started and waits for the log."""
    for name in os.listdir("/proc/%d/fd" % process.pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (process.pid, name)) == "anon_inode:inotify":
                return True
        except OSError:
            pass
    return False


class Follower(unittest.TestCase):
    """A log in a folder of its own, the program run or started on it."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.log = os.path.join(self.folder.name, "DMM.PRN")

    def run_program(self, *args, environment=None):
        env = dict(os.environ, **(environment or UTF8))
        env.pop("NO_COLOR", None)
        return subprocess.run([PROGRAM, *args], capture_output=True, timeout=60, env=env)

    def start_program(self, *args):
        env = dict(os.environ, **UTF8)
        env.pop("NO_COLOR", None)
        process = subprocess.Popen([PROGRAM, *args], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env)
        self.addCleanup(self.stop, process)
        return process

    @staticmethod
    def stop(process):
        if process.poll() is None:
            process.kill()
        process.communicate()

    def write(self, data, mode="wb"):
        with open(self.log, mode) as file:
            file.write(data)

    def run_bytes(self, count, start=OPENING, closing=CLOSING):
        replies = [b"DC  %5.3f   V\r" % (index / 100) for index in range(count)]
        return expected_log(start, replies, b"USER ABORTED OPERATION", closing)

    def assert_only_read(self, process):
        """The follower holds the log open for reading only, and holds no lock on it."""
        wait_until(lambda: os.path.exists(self.log), "the log")
        # The file's identity alone: its access time changes once the follower reads it.
        log_identity = identity(os.stat(self.log))

        def descriptor_of_log():
            for name in os.listdir("/proc/%d/fd" % process.pid):
                try:
                    if identity(os.stat("/proc/%d/fd/%s" % (process.pid, name))) == log_identity:
                        return name
                except OSError:
                    pass
            return None
        wait_until(lambda: descriptor_of_log() is not None, "the follower to open the log")
        with open("/proc/%d/fdinfo/%s" % (process.pid, descriptor_of_log())) as info:
            flags = int(re.search(r"flags:\s+(\d+)", info.read()).group(1), 8)
        self.assertEqual(flags & os.O_ACCMODE, os.O_RDONLY)
        with open(self.log, "rb+") as file:
            fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)  # raises if anybody holds it

    def start_follower(self, *args):
        """The program started with no log there, once it waits for one."""
        process = self.start_program(*args)
        wait_until(lambda: process.poll() is not None or watches_for_changes(process),
                   "the follower to watch for the log")
        self.assertIsNone(process.poll(), "the follower ended without a log")
        return process

    def append_and_wait_until_read(self, process, data, mode="ab"):
        """Writes `data` and waits until the follower has read at least as much again (what
        it reads of its change notices is small beside a block)."""
        before = bytes_read(process)
        self.write(data, mode)
        wait_until(lambda: process.poll() is not None or bytes_read(process) >= before + len(data),
                   "the follower to read %d more bytes" % len(data))

    def read_rows_until(self, process, taken, count, seen=None):
        """Reads the stream until it holds `count` whole rows; returns all of it. `seen` gets
        the local time at which each row was first read, a time for each row."""
        def enough():
            ready, _, _ = select.select([process.stdout], [], [], 0.05)
            if ready:
                taken.extend(os.read(process.stdout.fileno(), 65536))
                note_seen(taken, seen)
            return bytes(taken).count(b"\r\n") >= count
        wait_until(enough, "%d rows of the stream" % count)
        return bytes(taken)


class Plot(Follower):
    """--plot and --follow from the outside; the terminal side is in the end-to-end tests."""

    def test_plot_fills_80_by_24_off_a_terminal_without_colour(self):
        self.write(self.run_bytes(30))
        result = self.run_program("--plot", self.log)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = result.stdout.decode("utf-8")
        lines = text.splitlines()
        self.assertLessEqual(len(lines), 24)
        self.assertGreater(len(lines), 20)
        self.assertTrue(all(len(line) <= 80 for line in lines))
        self.assertTrue(BRAILLE.search(text))
        self.assertNotIn("\x1b", text)
        self.assertIn("Run 03-01-2000 09:00:00 to 09:01:00, 30 readings", text)

    def test_plot_in_ascii_and_at_a_given_size(self):
        self.write(self.run_bytes(30))
        result = self.run_program("--plot", "--size", "40x10", self.log, environment=ASCII)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode("ascii").splitlines()
        self.assertLessEqual(len(lines), 10)
        self.assertTrue(all(len(line) <= 40 for line in lines))
        self.assertTrue(all(32 <= ord(c) < 127 for line in lines for c in line))

    def test_plot_of_a_log_a_crash_left(self):
        self.write(self.run_bytes(30)[:57 + 42 * 20 + 10])
        result = self.run_program("--plot", self.log)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"no closing line, 20 readings", result.stdout)
        self.assertIn(b"cut short", result.stderr)

    def test_follow_waits_for_the_log_and_ends_with_its_closing_line(self):
        data = self.run_bytes(60)
        process = self.start_follower("--follow", "--plot", self.log)
        self.write(b"")
        for start in range(0, len(data) - 512, 512):
            self.append_and_wait_until_read(process, data[start:start + 512])
        self.assert_only_read(process)
        self.assertIsNone(process.poll(), "the follower ended before the closing line")
        self.write(data[len(data) // 512 * 512:], "ab")
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        text = out.decode("utf-8")
        self.assertEqual(text.count("Run 03-01-2000"), 1, "only the final chart, off a terminal")
        self.assertIn("60 readings", text)

    def test_follow_starts_over_when_a_new_run_replaces_the_log(self):
        first = self.run_bytes(40)
        process = self.start_follower("--follow", self.log)
        # The first run is read before the second replaces it, however slow the machine.
        self.append_and_wait_until_read(process, first[:1024], "wb")
        second = self.run_bytes(15, (b"03-01-2000", b"09:30:00"))
        before = bytes_read(process)
        with open(self.log, "rb+") as file:  # as the logger does: cut, then write
            file.truncate(0)
            file.write(second[:512])
        wait_until(lambda: process.poll() is not None or bytes_read(process) >= before + 512,
                   "the follower to read the new run's first block")
        self.write(second[512:], "ab")
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn(b"The log was replaced: a new run started", out)
        self.assertIn(b"Run started:  03-01-2000 09:30:00", out)
        self.assertIn(b"Readings:     15", out)

    def test_follow_streams_the_csv_rows_as_the_blocks_come(self):
        first_start = local_stamp_now(2)  # two runs are never started in one second
        first = self.run_bytes(40, first_start)
        self.write(first[:512])
        process = self.start_program("--follow", "--csv", "-", self.log)
        taken = bytearray()
        seen = []
        # Block 1 holds 10 whole records and the reply of the 11th.
        text = self.read_rows_until(process, taken, 1 + 10, seen)
        self.assertTrue(text.startswith(b"reading,reply,mode,value,unit,estimated_time,status,"
                                        b"elapsed_s,run,base_value,base_unit\r\n"), text)
        self.write(first[512:1024], "ab")
        self.read_rows_until(process, taken, 1 + 23, seen)
        self.assertIsNone(process.poll(), "the stream ended before the closing line")
        second_start = local_stamp_now()
        second = self.run_bytes(5, second_start, second_start)
        with open(self.log, "rb+") as file:  # a new run, as the logger starts one
            file.truncate(0)
            file.write(second)
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        taken.extend(out)
        note_seen(taken, seen)
        self.assertEqual(process.returncode, 0, err)
        rows = list(csv.reader(io.StringIO(bytes(taken).decode("ascii"), newline="")))
        self.assertEqual([row[0] for row in rows[1:]],
                         [str(n) for n in range(1, 24)] + [str(n) for n in range(1, 6)])
        self.assertEqual(rows[1][2:5] + rows[1][6:7], ["DC", "0.000", "V", "ok"])
        self.assertNotIn(b"\x1b", out)
        # Every row has its time: from its run's start on, never back, never after it was read.
        self.assertEqual(len(seen), len(rows))
        runs = [(rows[1:24], seen[1:24], first_start), (rows[24:], seen[24:], second_start)]
        for run_rows, run_seen, start in runs:
            start_time = datetime.datetime.strptime(b" ".join(start).decode(),
                                                    "%m-%d-%Y %H:%M:%S")
            previous = start_time
            for row, read_at in zip(run_rows, run_seen):
                estimated = datetime.datetime.fromisoformat(row[5])
                self.assertLessEqual(previous, estimated, row)
                self.assertLessEqual(estimated, read_at, row)
                self.assertAlmostEqual(float(row[7]),
                                       (estimated - start_time).total_seconds(), places=3)
                previous = estimated

    def test_follow_streams_into_a_file_and_not_over_the_log(self):
        self.write(self.run_bytes(12))
        out = os.path.join(self.folder.name, "stream.csv")
        result = self.run_program("--follow", "--csv", out, self.log)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        with open(out, newline="", encoding="ascii") as file:
            self.assertEqual(len(list(csv.reader(file))), 1 + 12)
        # A finished log read whole: the rows of its table, times and all.
        table = self.run_program("--csv", "-", self.log)
        self.assertEqual(table.returncode, 0, table.stderr)
        with open(out, "rb") as file:
            self.assertEqual(file.read(), table.stdout)
        data = self.run_bytes(12)
        refused = self.run_program("--follow", "--csv", self.log, self.log)
        self.assertEqual(refused.returncode, 1)
        with open(self.log, "rb") as file:
            self.assertEqual(file.read(), data)

    def test_follow_waits_for_the_closing_lines_lf_in_a_later_block(self):
        data = self.run_bytes(143)
        self.write(data[:-1])  # the block ends on the closing line's CR
        stream = os.path.join(self.folder.name, "stream.csv")
        process = self.start_program("--follow", "--summary", "--csv", stream, self.log)
        # All rows out: the view has read the file up to the CR.
        wait_until(lambda: os.path.exists(stream) and
                   open(stream, "rb").read().count(b"\r\n") == 1 + 143, "the stream's rows")
        self.write(data[-1:], "ab")
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn(b"Readings:     143\n", out)
        self.assertNotIn(b"Note:", out, "the view ended on the CR, without the LF")

    def test_follow_finds_the_log_in_a_folder_made_anew(self):
        folder = os.path.join(self.folder.name, "driveA")
        os.mkdir(folder)
        log = os.path.join(folder, "DMM.PRN")
        data = self.run_bytes(20)
        with open(log, "wb") as file:
            file.write(data[:600])
        process = self.start_program("--follow", "--csv", "-", log)
        self.read_rows_until(process, bytearray(), 1 + 12)
        subprocess.run(["rm", "-rf", folder], check=True)
        os.mkdir(folder)
        with open(log, "wb") as file:
            file.write(data)
        _, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)

    def test_follow_watches_the_folder_a_link_leads_to(self):
        elsewhere = os.path.join(self.folder.name, "elsewhere")
        os.mkdir(elsewhere)
        target = os.path.join(elsewhere, "run.prn")
        data = self.run_bytes(20)
        with open(target, "wb") as file:
            file.write(data[:600])
        os.symlink(target, self.log)
        process = self.start_program("--follow", "--csv", "-", self.log)
        taken = bytearray()
        self.read_rows_until(process, taken, 1 + 12)
        with open(target, "ab") as file:
            file.write(data[600:])
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        self.assertEqual((bytes(taken) + out).count(b"\r\n"), 1 + 20)

    def test_follow_ends_on_ctrl_c_with_130(self):
        self.write(self.run_bytes(20)[:600])
        process = self.start_program("--follow", "--plot", self.log)
        self.assert_only_read(process)
        process.send_signal(signal.SIGINT)
        out, _ = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 130)
        self.assertEqual(out, b"")


FAKETIME_LIBRARY = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"


def utc_stamp(moment):
    return (moment.strftime("%m-%d-%Y").encode(), moment.strftime("%H:%M:%S").encode())


def csv_rows(data):
    return list(csv.reader(io.StringIO(data.decode("ascii"), newline="")))


def untimed(row):
    """A row without its estimated time and elapsed seconds."""
    return row[:5] + row[6:7] + row[8:]


class Stream(Follower):
    """The stream of --follow --csv as a database would read it: its times, its ends, its
    outputs."""

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def put(self, data):
        """The log replaced whole by a file with `data`, so that no reader sees it half written."""
        with open(self.log + ".new", "wb") as file:
            file.write(data)
        os.replace(self.log + ".new", self.log)

    def read_stderr_until(self, process, taken, text):
        def seen():
            ready, _, _ = select.select([process.stderr], [], [], 0.05)
            if ready:
                taken.extend(os.read(process.stderr.fileno(), 65536))
            return text in bytes(taken) or process.poll() is not None
        wait_until(seen, "standard error to say " + repr(text))
        self.assertIn(text, bytes(taken))

    def test_stream_is_the_same_in_every_time_zone_and_across_a_clock_step(self):
        """A logger in UTC, followers in other zones and one whose clock steps an hour."""
        self.assertTrue(os.path.exists(FAKETIME_LIBRARY),
                        "libfaketime (Debian's faketime) is a prerequisite of the tests")
        start = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
        replies = [b"DC  %5.3f   V\r" % (index / 1000) for index in range(72)]
        step_file = self.path("faketime")
        with open(step_file, "w") as file:
            file.write("+0\n")
        zones = {"UTC": {}, "Asia/Tokyo": {}, "America/New_York": {},
                 "stepped": {"LD_PRELOAD": FAKETIME_LIBRARY, "FAKETIME_TIMESTAMP_FILE": step_file,
                             "FAKETIME_NO_CACHE": "1", "FAKETIME_DONT_FAKE_MONOTONIC": "1",
                             # A sanitized build: the preloaded library comes before its runtime.
                             "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") +
                             ":verify_asan_link_order=0"},
                 "named": {}}
        self.write(b"")
        followers = {}
        for name, extra in zones.items():
            env = dict(os.environ, TZ=name if "/" in name else "UTC", **extra)
            args = ["--log-tz", "UTC"] if name == "named" else []
            followers[name] = subprocess.Popen(
                [PROGRAM, "--follow", "--csv", "-", *args, self.log],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
            self.addCleanup(self.stop, followers[name])
        for process in followers.values():
            wait_until(lambda: process.poll() is not None or watches_for_changes(process),
                       "the follower to watch for the log")
        # As the logger writes them: a block whenever 512 bytes are there, paced readings.
        pace = 0.04
        moment = start
        closing = None
        for count in range(12, len(replies) + 12, 12):
            done = count >= len(replies)
            closing = utc_stamp(start + datetime.timedelta(seconds=pace * len(replies) + 1))
            data = expected_log(utc_stamp(start), replies[:min(count, len(replies))],
                                b"USER ABORTED OPERATION" if done else None,
                                closing if done else None)
            self.write(data[:len(data) if done else len(data) // 512 * 512])
            if count == 24:
                with open(step_file, "w") as file:
                    file.write("+3600\n")
            time.sleep(pace * 12)
        results = {}
        for name, process in followers.items():
            out, err = process.communicate(timeout=STEP_TIMEOUT)
            self.assertEqual(process.returncode, 0, name + ": " + err.decode())
            results[name] = csv_rows(out)
        reference = results["UTC"]
        self.assertEqual(len(reference), 1 + len(replies))
        self.assertEqual(reference[-1][5], "%s-%s-%sT%s.000" % (
            closing[0][6:].decode(), closing[0][:2].decode(), closing[0][3:5].decode(),
            closing[1].decode()))
        for name, rows in results.items():
            self.assertEqual([untimed(row) for row in rows], [untimed(row) for row in reference],
                             name)
            for row, same in zip(rows[1:], reference[1:]):
                self.assertAlmostEqual(float(row[7]), float(same[7]), delta=0.5, msg=name)
                self.assertEqual(row[5][-6:] == "+00:00", name == "named", row[5])
                self.assertEqual(row[5][:13], same[5][:13], name)
            self.assertEqual(rows[-1][7], reference[-1][7], name)

    def test_times_carry_the_offset_of_the_zone_named(self):
        self.write(self.run_bytes(3))
        for zone, offset in (("Asia/Tokyo", "+09:00"), ("America/New_York", "-05:00"),
                             ("UTC0", "+00:00")):
            table = self.run_program("--csv", "-", "--log-tz", zone, self.log)
            self.assertEqual(table.returncode, 0, table.stderr)
            rows = csv_rows(table.stdout)
            self.assertEqual(rows[-1][5], "2000-03-01T09:01:00.000" + offset)
        unknown = self.run_program("--csv", "-", "--log-tz", "Mars/Olympus_Mons", self.log)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn(b"not a time zone", unknown.stderr)

    def test_follow_goes_on_after_the_last_row_of_a_log_copied_over_it(self):
        """A sync job's copies: cp over it (the same file cut and written), cp then mv."""
        data = self.run_bytes(150)
        source = self.path("source.prn")
        self.write(data[:512])
        process = self.start_program("--follow", "--csv", "-", self.log)
        taken = bytearray()
        for size in list(range(1024, len(data), 1024)) + [len(data)]:
            with open(source, "wb") as file:
                file.write(data[:size])
            if size // 1024 % 2:
                subprocess.run(["cp", source, self.log], check=True)
            else:
                subprocess.run(["cp", source, self.log + ".new"], check=True)
                os.replace(self.log + ".new", self.log)
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        table = self.run_program("--csv", "-", self.log)
        rows = csv_rows(bytes(taken) + out)
        self.assertEqual([untimed(row) for row in rows],
                         [untimed(row) for row in csv_rows(table.stdout)])

    def test_follow_streams_a_log_that_ends_in_zero_bytes(self):
        data = self.run_bytes(47)
        self.write(data[:57 + 42 * 47] + bytes(512))
        table = self.run_program("--csv", "-", self.log)
        process = self.start_program("--follow", "--csv", "-", self.log)
        taken = bytearray()
        self.read_rows_until(process, taken, 1 + 47)
        process.send_signal(signal.SIGTERM)
        out, _ = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)
        self.assertEqual([untimed(row) for row in csv_rows(bytes(taken) + out)],
                         [untimed(row) for row in csv_rows(table.stdout)])

    def test_follow_notices_a_folder_link_pointed_elsewhere(self):
        first, second = self.path("d1"), self.path("d2")
        os.mkdir(first)
        os.mkdir(second)
        with open(os.path.join(first, "DMM.PRN"), "wb") as file:
            file.write(self.run_bytes(40)[:1536])
        with open(os.path.join(second, "DMM.PRN"), "wb") as file:
            file.write(self.run_bytes(5, (b"03-01-2000", b"09:30:00"),
                                      (b"03-01-2000", b"09:30:05")))
        link = self.path("A")
        os.symlink("d1", link)
        process = self.start_program("--follow", "--csv", "-", os.path.join(link, "DMM.PRN"))
        taken = bytearray()
        self.read_rows_until(process, taken, 1 + 35)  # the 36th is cut by the block's end
        os.symlink("d2", link + ".new")
        os.replace(link + ".new", link)  # as ln -sfn does
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        rows = csv_rows(bytes(taken) + out)
        self.assertEqual([row[0] for row in rows[1:]],
                         [str(n) for n in range(1, 36)] + [str(n) for n in range(1, 6)])
        self.assertEqual(rows[-1][8], "2000-03-01T09:30:00")

    def test_follow_judges_the_end_of_a_log_as_the_whole_reader_does(self):
        complete = self.run_bytes(12)
        cases = [("bytes after the closing line", complete + b"more", 1),
                 ("a CR in place of the last LF", complete[:-1] + b"\r", 1),
                 ("zeros after the closing line", complete + bytes(512), 0),
                 ("a closing line before the start",
                  self.run_bytes(12, (b"03-01-2000", b"10:00:00"), (b"03-01-2000", b"09:00:00")),
                  0)]
        for name, data, status in cases:
            with self.subTest(name):
                self.write(data)
                whole = self.run_program("--csv", "-", self.log)
                followed = self.run_program("--follow", "--csv", "-", self.log)
                self.assertEqual(whole.returncode, status, whole.stderr)
                self.assertEqual(followed.returncode, status, followed.stderr)
                self.assertEqual(followed.stdout, whole.stdout)
                self.assertEqual(followed.stderr, whole.stderr)
                self.assertNotIn(b"is lost", followed.stderr)

    def test_follow_ends_quietly_when_its_reader_goes(self):
        data = self.run_bytes(200)
        self.write(data[:1024])
        process = self.start_program("--follow", "--csv", "-", self.log)
        self.read_rows_until(process, bytearray(), 3)
        process.stdout.close()  # as head -3 does once it has its lines
        self.write(data[1024:4096], "ab")
        process.wait(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 128 + signal.SIGPIPE)
        self.assertEqual(process.stderr.read(), b"")

    def test_follow_says_once_what_it_waits_for_off_a_terminal(self):
        process = self.start_follower("--follow", "--csv", "-", self.log)
        said = bytearray()
        self.read_stderr_until(process, said, b"Waiting for ")
        self.put(b"")
        self.read_stderr_until(process, said, b"is empty: waiting for the first block")
        self.put(b"Not a log at all, but a text someone left here.\n" * 20)
        self.read_stderr_until(process, said, b"is not a reading log")
        self.put(self.run_bytes(20)[:600] + b"garbage appended")
        self.read_stderr_until(process, said, b"does not have")
        self.write(b"x", "ab")
        self.write(b"y", "ab")
        process.send_signal(signal.SIGTERM)
        _, err = process.communicate(timeout=STEP_TIMEOUT)
        said.extend(err)
        lines = bytes(said).decode().splitlines()
        self.assertEqual(len(lines), 4, lines)
        self.assertEqual(len(set(lines)), 4, lines)
        self.assertTrue(all(line.startswith("dmmprn: ") for line in lines), lines)

    def test_follow_keeps_an_existing_stream_file_unless_asked(self):
        self.write(self.run_bytes(12))
        out = self.path("stream.csv")
        with open(out, "wb") as file:
            file.write(b"kept\n")
        refused = self.run_program("--follow", "--csv", out, self.log)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"--force", refused.stderr)
        with open(out, "rb") as file:
            self.assertEqual(file.read(), b"kept\n")
        refused = self.run_program("--follow", "--csv", out, "--append", self.log)
        self.assertEqual(refused.returncode, 1)
        self.assertIn(b"header", refused.stderr)
        forced = self.run_program("--follow", "--csv", out, "--force", self.log)
        self.assertEqual(forced.returncode, 0, forced.stderr)
        table = self.run_program("--csv", "-", self.log).stdout
        with open(out, "rb") as file:
            self.assertEqual(file.read(), table)
        self.write(self.run_bytes(3, (b"03-01-2000", b"10:00:00"), (b"03-01-2000", b"10:00:09")))
        appended = self.run_program("--follow", "--csv", out, "--append", self.log)
        self.assertEqual(appended.returncode, 0, appended.stderr)
        second = self.run_program("--csv", "-", self.log).stdout
        with open(out, "rb") as file:
            self.assertEqual(file.read(), table + second[second.index(b"\r\n") + 2:])
        for args in (["--force"], ["--append"], ["--force", "--append", "--csv", out]):
            usage = self.run_program("--follow", *args, self.log)
            self.assertEqual(usage.returncode, 2, args)

    def test_follow_ends_at_once_on_a_signal_while_its_reader_stalls(self):
        """A FIFO that nobody reads: the viewer waits for room and still ends on a signal."""
        # No closing line: it would follow on.
        self.write(expected_log(OPENING, [b"DC  1.234   V\r"] * 8000))
        for sent, status in ((signal.SIGTERM, 143), (signal.SIGINT, 130)):
            with self.subTest(signal=sent):
                fifo = self.path("fifo-%d" % sent)
                os.mkfifo(fifo)
                reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
                self.addCleanup(os.close, reader)
                writer = os.open(fifo, os.O_WRONLY)
                process = subprocess.Popen([PROGRAM, "--follow", "--csv", "-", self.log],
                                           stdout=writer, stderr=subprocess.PIPE)
                os.close(writer)
                self.addCleanup(self.stop, process)

                def pipe_full():
                    waiting = bytearray(4)
                    fcntl.ioctl(reader, termios.FIONREAD, waiting)
                    return int.from_bytes(waiting, sys.byteorder) >= 65536 - 4096
                wait_until(pipe_full, "the pipe to fill")
                process.send_signal(sent)
                process.wait(timeout=STEP_TIMEOUT)
                self.assertEqual(process.returncode, status)
                self.assertEqual(process.stderr.read(), b"")

if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)

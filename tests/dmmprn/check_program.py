#!/usr/bin/env python3
"""The dmmprn program from the outside: exit statuses, messages, and outputs read back by
Python's own XML and CSV readers.

Usage: check_program.py DMMPRN   (the path of the built program)
"""
import csv
import io
import os
import re
import subprocess
import sys
import tempfile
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
                                   "estimated_time"])
        self.assertEqual(len(rows), 1 + len(REPLIES))
        for row, reply in zip(rows[1:], REPLIES):
            self.assertEqual(unescape(row[1]), reply)
        self.assertEqual(rows[2][2:5], ["DC", "-0.512", "mV"])
        self.assertEqual(rows[3][2:5], ["OH", "", "MOhm"])
        self.assertEqual(rows[4][2:5], ["", "", ""])
        self.assertEqual(rows[-1][5], "2000-03-01T09:01:00.000")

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

    def test_salvages_what_comes_before_unreadable_bytes(self):
        data = expected_log(OPENING, [REPLIES[0]]) + b"\x00" * 100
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


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)

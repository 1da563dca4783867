"""End-to-end scenarios: the real logger in a tmux pane against meter-sim.

Each test class is one CTest test (tests/e2e/CMakeLists.txt). Every expectation is computed
from the scripted replies through the screen and log models of e2e_harness; dates and times,
which the logger reads from the clock, are taken from the file or the screen and checked for
their shape and plausibility.
"""

import array
import csv
import datetime
import fcntl
import io
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from e2e_harness import (  # noqa: E402
    ANY_GLYPH, CHECKLIST_PROMPT, Pane, Rig, ScreenModel, Simulator, STATUS_BANNER,
    child_processes, closing_stamp, describe_rows, expected_log, local_date_text, opening_stamp,
    process_state, screen_matches, setting, stamp_problems, status_count, status_times,
    write_checklist, write_disk_error, write_meter_check, write_port_prompt,
    wait_until, write_serial_failure, write_shutdown, write_status_screen)

READINGS_TIMEOUT = 60.0
METER_TIMEOUT_WAIT = 90.0      # the logger gives up on a silent meter after 10 s
READING_LIMIT_TIMEOUT = 800.0  # 8000 exchanges, unpaced, also in the sanitizer build
READING_LIMIT = 8000
CLOSED_DESCRIPTOR_TIMEOUT = 20.0  # a closed input once waited for ever
ROOM_WAIT = 10.0  # s a write to the log waits for room without progress before it gives up

STOP_MESSAGE = "Q PRESSED, SHUT-DOWN BEGUN"
LIMIT_MESSAGE = "MAXIMUM LOOP VALUE OF 8000 REACHED"
STOP_REASON = b"USER ABORTED OPERATION"
LIMIT_REASON = b"MAXIMUM LOOP VALUE REACHED"

# Replies of a plausible meter: 13 characters and a CR.
METER_REPLIES = [b"DC  +1.2345 V\r", b"DC  -0.0012 V\r", b"AC  +230.01 V\r"]
# Replies holding no CR or LF.
PLAIN_REPLIES = [b"+0001.234E+0V;", b"-0009.870E-3V;"]
# Replies that would retitle, clear, reset or leave the alternate screen of a terminal that
# took them as commands. Each holds one BEL, so each takes 13 cells when shown.
HOSTILE_REPLIES = [b"\x1b]0;PWNED\x07\x1b[2J", b"\x1bc\x1b[H\x1b[31mRED\x07",
                   b"\x1b[?1049l\x1bc\x1b[H\x07"]
EXPECTED_SIZE_PER_RUN = 139  # opening line, stop mark, reason and closing line
EXPECTED_SIZE_PER_READING = 42


def reply_for_reading(replies, count):
    """The scripted reply that answers reading `count` (the meter check took reply 0)."""
    return replies[count % len(replies)]


def replies_of_readings(replies, count):
    return [reply_for_reading(replies, n) for n in range(1, count + 1)]


def descriptors_on(pid, device):
    """The descriptors of process `pid` that are open on `device`."""
    held = []
    for entry in Path(f"/proc/{pid}/fd").iterdir():
        try:
            target = os.readlink(entry)
        except OSError:
            continue  # closed meanwhile
        if target == device or target.startswith(device + " "):  # " (deleted)" after a hang-up
            held.append(entry.name)
    return held


class Scenario(unittest.TestCase):
    """Sets up the rig folder, starts simulators and the logger on request, and tears all of
    it down whatever happened."""

    def setUp(self):
        self.logger = setting("DMM_E2E_LOGGER")
        self.simulator_program = setting("DMM_E2E_SIMULATOR")
        self.rig = Rig(setting("DMM_E2E_RIG"))
        self.rig.reset()
        self.work = Path(tempfile.mkdtemp(prefix="dmm-e2e-work-"))
        self.simulators = []
        self.pane = None
        self.dates_allowed = {local_date_text()}
        self.addCleanup(self._tear_down)

    def _tear_down(self):
        if self.pane is not None:
            self.pane.close()
        for simulator in self.simulators:
            simulator.stop()
        shutil.rmtree(self.rig.root, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    # Starting things.

    def start_simulator(self, port, replies, **options):
        simulator = Simulator(self.simulator_program, self.rig.port(port), self.work,
                              replies=replies, **options)
        self.simulators.append(simulator)
        return simulator

    def start_logger(self):
        self.pane = Pane([self.logger], cwd=self.work)
        return self.expect_checklist("the checklist and the port prompt")

    # Screens.

    def expect_screen(self, model, what, timeout=READINGS_TIMEOUT):
        """Waits until rows 1-25 show what `model` holds; nothing may show outside them."""
        screen = self.pane.wait_for(lambda s: screen_matches(model, s, 1, 25),
                                    f"{what}; expected rows:\n{describe_rows(model, 1, 25)}",
                                    timeout=timeout)
        self.assertEqual(screen.outside_layout(), [], f"text outside the 40x25 screen\n{screen}")
        return screen

    def expect_checklist(self, what):
        model = ScreenModel()
        write_checklist(model)
        write_port_prompt(model)
        self.expect_screen(model, what)
        return model

    def choose_port(self, model, port, first_reply):
        self.pane.type_text(str(port))
        write_meter_check(model, port, first_reply)
        return self.expect_screen(model, f"the meter check on COM{port}")

    def wait_for_readings(self, replies, at_least, reading_timeout=READINGS_TIMEOUT):
        """Watches the status screen until it shows `at_least` readings; every settled screen
        seen on the way must be the status screen for its count. Returns the counts seen, the
        last screen and its start time."""
        counts = []
        while True:
            screen = self.pane.wait_for(
                lambda s: (status_count(s) or 0) > (counts[-1] if counts else 0),
                f"the status screen with a count above {counts[-1] if counts else 0}",
                timeout=reading_timeout, stable=True)
            count = status_count(screen)
            start_time, last_time = status_times(screen)
            self.assertIsNotNone(start_time, f"row 5 holds no start time\n{screen}")
            self.assertIsNotNone(last_time, f"row 6 holds no reading time\n{screen}")
            model = ScreenModel()
            write_status_screen(model, start_time, last_time, count,
                                reply_for_reading(replies, count))
            self.assertTrue(screen_matches(model, screen, 1, 25),
                            f"status screen for reading {count}; expected rows:\n"
                            f"{describe_rows(model, 1, 25)}\n{screen}")
            counts.append(count)
            if count >= at_least:
                return counts, screen, start_time

    def expect_shutdown(self, message, timeout=READINGS_TIMEOUT):
        model = ScreenModel()
        write_shutdown(model, message)
        self.expect_screen(model, f"the shutdown screen with {message!r}", timeout=timeout)

    def end_at_prompt(self):
        """Enter at the shutdown prompt: the logger ends with 0 and restores the terminal."""
        self.pane.press("Enter")
        self.assertEqual(self.pane.wait_for_exit(), 0, str(self.pane.capture()))
        self.assert_terminal_restored()

    def assert_terminal_restored(self):
        alternate, cursor_visible = self.pane.terminal_state()
        self.assertFalse(alternate, "the alternate screen is still on after the end")
        self.assertTrue(cursor_visible, "the cursor is still hidden after the end")

    # The log.

    def assert_log(self, data, replies, reason=None):
        """DMM.PRN holds exactly the opening line, a record per reply and, with `reason`, the
        end of a run; the clock texts have the right shape and today's date."""
        opening = opening_stamp(data)
        self.assertEqual(stamp_problems(opening, self.current_dates()), [],
                         f"opening line of {data[:60]!r}")
        closing = None
        if reason is not None:
            closing = closing_stamp(data)
            self.assertEqual(stamp_problems(closing, self.current_dates()), [],
                             f"closing line of {data[-40:]!r}")
        expected = expected_log(opening, replies, reason, closing)
        self.assertEqual(len(data), len(expected), "DMM.PRN size")
        self.assertEqual(data, expected, "DMM.PRN content")

    def assert_log_of_unknown_length(self, data, replies, at_least, reason):
        """For replies whose records differ in length: DMM.PRN is the complete log of some
        number of readings, at least the `at_least` that were shown."""
        opening, closing = opening_stamp(data), closing_stamp(data)
        for readings in range(at_least, at_least + 20):
            shown = replies_of_readings(replies, readings)
            expected = expected_log(opening, shown, reason, closing)
            if len(expected) >= len(data):
                break
        self.assert_log(data, replies_of_readings(replies, readings), reason)

    def current_dates(self):
        """Today's date at the start of the scenario and now (a run may cross midnight)."""
        return self.dates_allowed | {local_date_text()}

    def assert_complete_log(self, data, replies, reason):
        """DMM.PRN is the finished log of some number of readings of CR-ended replies."""
        readings = self.records_in_complete_log(data)
        self.assert_log(data, replies_of_readings(replies, readings), reason)

    def records_in_complete_log(self, data):
        """The number of readings in a finished log of replies that end with a CR."""
        readings, rest = divmod(len(data) - EXPECTED_SIZE_PER_RUN, EXPECTED_SIZE_PER_READING)
        self.assertEqual(rest, 0, f"DMM.PRN has {len(data)} bytes, not 139 + 42 n")
        return readings

    def readings_begun(self, data):
        """The readings whose records a log still being written has begun: the 57-byte
        opening line, 42 bytes a record, the last perhaps cut short by the block's end."""
        return -(-(len(data) - 57) // EXPECTED_SIZE_PER_READING)

    def assert_port_let_go(self, device, what):
        """The logger holds no descriptor of the serial `device` (the pty slave's path)."""
        held = descriptors_on(self.pane.pid(), device)
        self.assertEqual(held, [], f"{what}: the logger still holds {device}")

    def records_in_cut_off_log(self, data):
        """The number of readings in a log of replies ending with a CR that was closed
        without its end: the 57-byte opening line and 42 bytes a record."""
        readings, rest = divmod(len(data) - 57, EXPECTED_SIZE_PER_READING)
        self.assertEqual(rest, 0, f"DMM.PRN has {len(data)} bytes, not 57 + 42 n")
        return readings


class StartUp(Scenario):
    def test_checklist_then_incorrect_key_then_port_2(self):
        self.start_simulator(2, METER_REPLIES, bit_rate=1200)
        self.start_logger()
        screen = self.pane.capture()
        self.assertEqual(screen.rows(1, 4), ["", "", "", "Please verify the following."])
        self.assertEqual(screen.rows(10, 11), ["3  The serial cable is connected",
                                               "   to COM 1 or COM 2"])
        self.assertEqual(screen.rows(14, 15),
                         [CHECKLIST_PROMPT[:40].rstrip(), CHECKLIST_PROMPT[40:]])
        _, cursor_visible = self.pane.terminal_state()
        self.assertFalse(cursor_visible, "the cursor shows while the port key is awaited")

        self.pane.type_text("3")
        model = ScreenModel()
        model.print_text("INCORRECT INPUT, TRY AGAIN")
        write_port_prompt(model)
        screen = self.expect_screen(model, "the incorrect-input screen")
        self.assertEqual(screen.rows(4, 5), [CHECKLIST_PROMPT[:40].rstrip(), CHECKLIST_PROMPT[40:]])

        # The meter check's rows lie 10 lower after the incorrect key.
        screen = self.choose_port(model, 2, METER_REPLIES[0])
        self.assertEqual(screen.row(7), " Attempting to write to COM port 2")
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()


class MeterCheck(Scenario):
    def test_port_1_reply_without_line_end(self):
        self.start_simulator(1, PLAIN_REPLIES, bit_rate=1200)
        model = self.start_logger()
        screen = self.choose_port(model, 1, PLAIN_REPLIES[0])
        self.assertEqual(screen.row(19), "Attempting to write to COM port1")
        self.assertEqual(screen.row(20), "DMM answers on COM 1   " + PLAIN_REPLIES[0].decode())
        self.assertEqual(screen.row(22), " COM 1 IS RESPONDING")
        self.quit_run()

    def test_port_1_reply_ending_in_cr(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        model = self.start_logger()
        screen = self.choose_port(model, 1, METER_REPLIES[0])
        self.assertEqual(screen.row(22), "")
        self.assertEqual(screen.row(23), " COM 1 IS RESPONDING")
        self.quit_run()

    def test_port_2(self):
        self.start_simulator(2, PLAIN_REPLIES, bit_rate=1200)
        model = self.start_logger()
        screen = self.choose_port(model, 2, PLAIN_REPLIES[0])
        self.assertEqual(screen.row(17), " Attempting to write to COM port 2")
        self.assertEqual(screen.row(18), "DMM Answers on COM 2  " + PLAIN_REPLIES[0].decode())
        self.assertEqual(screen.row(20), " COM 2 IS RESPONDING")
        self.quit_run()

    def quit_run(self):
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()


class StatusAndQuit(Scenario):
    def test_readings_then_q(self):
        # A slow meter, so that the screen rests between readings.
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=250)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        counts, _, start_time = self.wait_for_readings(METER_REPLIES, at_least=3)
        self.assertEqual(counts, sorted(set(counts)), "the count went backwards")

        self.pane.type_text("Q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()

        data = self.rig.log_bytes()
        readings = self.records_in_complete_log(data)
        self.assertGreaterEqual(readings, counts[-1], "a reading shown is missing from the log")
        self.assert_log(data, replies_of_readings(METER_REPLIES, readings), STOP_REASON)
        self.assert_start_times_agree(start_time, opening_stamp(data)[1].decode())

    def assert_start_times_agree(self, screen_time, log_time):
        """The screen's start time and the log's are read separately, at most a second apart."""
        def seconds(text):
            hours, minutes, secs = (int(part) for part in text.split(":"))
            return hours * 3600 + minutes * 60 + secs
        apart = (seconds(log_time) - seconds(screen_time)) % 86400
        self.assertIn(apart, (0, 1), f"screen start {screen_time}, log start {log_time}")


class QuitTypedAhead(Scenario):
    def test_q_before_the_first_poll(self):
        simulator = self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        self.start_logger()
        self.pane.type_text("1Q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        self.assertEqual(simulator.requests_answered(), 1, "only the meter check asks the meter")
        data = self.rig.log_bytes()
        self.assertEqual(len(data), EXPECTED_SIZE_PER_RUN)
        self.assert_log(data, [], STOP_REASON)


class ReadingLimit(Scenario):
    def test_8000_readings_end_the_run_with_the_log_complete_at_the_prompt(self):
        simulator = self.start_simulator(1, METER_REPLIES, bit_rate=0)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        self.expect_shutdown(LIMIT_MESSAGE, timeout=READING_LIMIT_TIMEOUT)

        # While the prompt waits, the whole log is in the file: nothing waits for the Enter.
        data = self.rig.log_bytes()
        self.assertEqual(len(data),
                         EXPECTED_SIZE_PER_RUN + EXPECTED_SIZE_PER_READING * READING_LIMIT)
        last_record = 57 + EXPECTED_SIZE_PER_READING * (READING_LIMIT - 1)
        self.assertEqual(data[last_record:last_record + 14], b" 8000 " + b" " * 8)
        reason = data[-39 - 28:-39]
        self.assertEqual(reason, LIMIT_REASON + b"  ")
        self.assert_log(data, replies_of_readings(METER_REPLIES, READING_LIMIT), LIMIT_REASON)

        self.end_at_prompt()
        self.assertEqual(simulator.requests_answered(), 1 + READING_LIMIT,
                         "the meter check and one request a reading, none after the limit")
        self.assertEqual(self.rig.log_bytes(), data, "the end changed the log")


class MissingPort(Scenario):
    def test_missing_com2_then_restart_on_com1(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        self.start_logger()
        self.pane.type_text("2")
        model = ScreenModel()
        write_serial_failure(model, 68)
        screen = self.expect_screen(model, "the serial failure screen for a missing port")
        self.assertEqual(screen.row(4), "error code  68")

        self.pane.press("Enter")
        model = self.expect_checklist("the checklist after the restart")

        self.choose_port(model, 1, METER_REPLIES[0])
        self.wait_for_readings(METER_REPLIES, at_least=1)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        data = self.rig.log_bytes()
        self.assert_complete_log(data, METER_REPLIES, STOP_REASON)


class SilentMeter(Scenario):
    ANSWERED = 4  # the meter check and three readings

    def test_silence_brings_the_serial_failure_screen(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, silent_after=self.ANSWERED)
        device = os.path.realpath(self.rig.port(1))
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        readings = self.ANSWERED - 1
        counts, _, _ = self.wait_for_readings(METER_REPLIES, at_least=readings)
        self.assertEqual(counts[-1], readings)

        model = ScreenModel()
        write_serial_failure(model, 24)
        self.expect_screen(model, "the serial failure screen for a silent meter",
                           timeout=METER_TIMEOUT_WAIT)
        self.assert_port_let_go(device, "the serial failure screen waits for Enter")
        self.pane.press("Enter")
        self.expect_checklist("the checklist after the serial failure")

        data = self.rig.log_bytes()
        self.assertEqual(self.records_in_cut_off_log(data), readings)
        self.assert_log(data, replies_of_readings(METER_REPLIES, readings))


class LineHangUp(Scenario):
    ANSWERED = 3  # the meter check and two readings

    def test_hang_up_then_a_fresh_run(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=100,
                             exit_after=self.ANSWERED)
        device = os.path.realpath(self.rig.port(1))
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        first_run = self.ANSWERED - 1
        model = ScreenModel()
        write_serial_failure(model, 57)
        self.expect_screen(model, "the serial failure screen for a line that hung up")
        # A USB adapter plugged back while its old device is held open gets another name.
        self.assert_port_let_go(device, "the serial failure screen waits for Enter")
        self.pane.press("Enter")
        model = self.expect_checklist("the checklist after the hang-up")
        data = self.rig.log_bytes()
        self.assertEqual(self.records_in_cut_off_log(data), first_run)
        self.assert_log(data, replies_of_readings(METER_REPLIES, first_run))

        # The failure screen closed the log: the next pass goes straight to a fresh log.
        self.start_simulator(1, PLAIN_REPLIES, bit_rate=1200, reply_delay_ms=100)
        self.choose_port(model, 1, PLAIN_REPLIES[0])
        counts, _, _ = self.wait_for_readings(PLAIN_REPLIES, at_least=2)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        self.assert_log_of_unknown_length(self.rig.log_bytes(), PLAIN_REPLIES, counts[-1],
                                          STOP_REASON)


class DiskFull(Scenario):
    def test_full_disk_brings_the_disk_error_screen(self):
        self.rig.log_file.symlink_to("/dev/full")
        self.start_simulator(1, METER_REPLIES, bit_rate=0)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        model = ScreenModel()
        write_disk_error(model, ["Disk full"], 61)
        screen = self.expect_screen(model, "the disk error screen for a full disk")
        self.assertEqual(screen.row(11), " error code #  61")

        self.pane.press("Enter")
        self.expect_checklist("the checklist after the disk error")


class TerminationSignal(Scenario):
    def test_sigterm_mid_run(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=250)
        model = self.start_logger()
        pid = self.pane.pid()
        self.assertEqual(Path(f"/proc/{pid}/exe").resolve(), Path(self.logger).resolve(),
                         "the pane's process is not the logger itself")
        self.choose_port(model, 1, METER_REPLIES[0])
        counts, _, _ = self.wait_for_readings(METER_REPLIES, at_least=3)

        os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGTERM)
        self.assert_terminal_restored()
        data = self.rig.log_bytes()
        readings = self.records_in_cut_off_log(data)
        self.assertGreaterEqual(readings, counts[-1], "a reading shown is missing from the log")
        self.assert_log(data, replies_of_readings(METER_REPLIES, readings))


    def test_sigterm_with_a_log_that_cannot_be_closed(self):
        # Fewer readings than fill a block: nothing is written before the closing.
        self.rig.log_file.symlink_to("/dev/full")
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=250)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        self.wait_for_readings(METER_REPLIES, at_least=2)

        os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.pane.wait_for_exit(), 255)
        self.assert_terminal_restored()
        report = "dmmlog: Disk full in ReadingLog::close"
        wait_until(lambda: report in str(self.pane.capture()),
                   "the report on the terminal after the end",
                   describe=lambda: str(self.pane.capture()))


class RedirectedInput(Scenario):
    def run_logger(self, stdin):
        output = self.work / "output.txt"
        with open(output, "wb") as out:
            result = subprocess.run([self.logger], stdin=stdin, stdout=out,
                                    stderr=subprocess.STDOUT, cwd=self.work,
                                    timeout=READINGS_TIMEOUT,
                                    env={**os.environ, "TERM": "xterm"})
        return result.returncode, output.read_bytes()

    def test_keys_from_a_file(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        keys = self.work / "keys.txt"
        keys.write_bytes(b"1q\r")
        with open(keys, "rb") as stdin:
            status, output = self.run_logger(stdin)
        self.assertEqual(status, 0, output[-2000:])
        data = self.rig.log_bytes()
        self.assertEqual(len(data), EXPECTED_SIZE_PER_RUN)
        self.assert_log(data, [], STOP_REASON)

    def test_input_that_has_ended(self):
        status, output = self.run_logger(subprocess.DEVNULL)
        self.assertEqual(status, 255, output[-2000:])
        self.assertIn(b"Input past end", output)
        self.assertFalse(self.rig.log_file.exists(), "a log was created without a port choice")

    def test_input_that_ends_at_the_shutdown_prompt(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        keys = self.work / "keys.txt"
        keys.write_bytes(b"1q")
        with open(keys, "rb") as stdin:
            status, output = self.run_logger(stdin)
        self.assertEqual(status, 255, output[-2000:])
        self.assertIn(b"Input past end in Console::inputLine", output)
        self.assertNotIn(b"DISK ERROR", output, "an ended input was shown on an error screen")
        data = self.rig.log_bytes()
        self.assertEqual(len(data), EXPECTED_SIZE_PER_RUN)
        self.assert_log(data, [], STOP_REASON)

    def run_logger_with_closed(self, redirections, stdin):
        """The logger started by a shell with `redirections` closing standard descriptors;
        what remains open goes to output.txt."""
        output = self.work / "output.txt"
        with open(output, "wb") as out:
            result = subprocess.run(["/bin/sh", "-c", f'exec "$0" {redirections}', self.logger],
                                    stdin=stdin, stdout=out, stderr=subprocess.STDOUT,
                                    cwd=self.work, timeout=CLOSED_DESCRIPTOR_TIMEOUT,
                                    env={**os.environ, "TERM": "xterm"})
        return result.returncode, output.read_bytes()

    def test_closed_input_reads_as_an_input_at_its_end(self):
        status, output = self.run_logger_with_closed("<&-", subprocess.DEVNULL)
        self.assertEqual(status, 255, output[-2000:])
        self.assertIn(b"Input past end", output)
        self.assertFalse(self.rig.log_file.exists(), "a log was created without a port choice")

    def test_closed_output_is_an_output_sent_nowhere(self):
        for redirections in (">&-", ">&- 2>&-"):
            with self.subTest(redirections=redirections):
                self.rig.reset()
                simulator = self.start_simulator(1, METER_REPLIES, bit_rate=1200)
                keys = self.work / "keys.txt"
                keys.write_bytes(b"1q\r")
                with open(keys, "rb") as stdin:
                    status, output = self.run_logger_with_closed(redirections, stdin)
                simulator.stop()
                self.assertEqual(status, 0, output[-2000:])
                self.assertEqual(output, b"", "the drawing went to a descriptor that was open")
                self.assert_log(self.rig.log_bytes(), [], STOP_REASON)


class StalledDisplay(Scenario):
    """Standard output is a pipe whose reader never reads, and the logger is told of a new
    terminal size every 100 ms: the readings go on all the same."""
    RESIZE_INTERVAL = 0.1

    def start_logger_on_pipes(self):
        display_reader, display_writer = os.pipe()
        fcntl.fcntl(display_writer, F_SETPIPE_SZ, PIPE_CAPACITY)
        keys_reader, keys_writer = os.pipe()
        logger = subprocess.Popen([self.logger], stdin=keys_reader, stdout=display_writer,
                                  stderr=subprocess.DEVNULL, cwd=self.work,
                                  env={**os.environ, "TERM": "xterm"})
        os.close(display_writer)
        os.close(keys_reader)
        self.addCleanup(os.close, display_reader)
        self.addCleanup(os.close, keys_writer)
        self.addCleanup(lambda: logger.poll() is None and logger.kill())
        return logger, display_reader, keys_writer

    def log_size(self):
        return self.rig.log_file.stat().st_size if self.rig.log_file.exists() else 0

    def test_readings_go_on_while_a_stalled_display_is_resized_again_and_again(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        logger, display, keys = self.start_logger_on_pipes()
        os.write(keys, b"1")
        wait_until(lambda: self.log_size() > 0, "the first block of readings in the log",
                   timeout=READINGS_TIMEOUT)
        stop = threading.Event()

        def resize_again_and_again():
            while not stop.wait(self.RESIZE_INTERVAL):
                logger.send_signal(signal.SIGWINCH)

        resizer = threading.Thread(target=resize_again_and_again, daemon=True)
        resizer.start()
        self.addCleanup(stop.set)
        last = {"bytes": None, "changed": time.monotonic()}

        def stalled():
            now, held = time.monotonic(), bytes_in_pipe(display)
            if held != last["bytes"]:
                last["bytes"], last["changed"] = held, now
            return held > 0 and now - last["changed"] >= 1.0  # ten resizes without room

        wait_until(stalled, "the display to stall")
        stalled_at = self.log_size()
        wait_until(lambda: self.log_size() >= stalled_at + 3 * 512,
                   "three more blocks of readings while the display is stalled and resized",
                   timeout=READINGS_TIMEOUT)
        stop.set()
        resizer.join()

        os.write(keys, b"q\r")
        self.assertEqual(logger.wait(timeout=READINGS_TIMEOUT), 0)
        self.assert_complete_log(self.rig.log_bytes(), METER_REPLIES, STOP_REASON)


class KilledLogger(Scenario):
    # One reply only: the simulator goes on through its replies where the killed logger left.
    REPLIES = METER_REPLIES[:1]
    REPLY_ON_THE_LINE = 0.5  # s: the meter's delay and 14 characters at 1200 bit/s, and more

    def test_the_next_logger_gets_the_line_of_one_killed_outright(self):
        self.start_simulator(1, self.REPLIES, bit_rate=1200, reply_delay_ms=100)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, self.REPLIES[0])
        self.wait_for_readings(self.REPLIES, at_least=1)
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGKILL)
        self.pane.close()
        # A reply the killed logger asked for may still be on its way, as on a real line;
        # the next logger starts once it has passed.
        time.sleep(self.REPLY_ON_THE_LINE)

        # The same simulator, not started again: the line is free as a real port would be.
        model = self.start_logger()
        self.choose_port(model, 1, self.REPLIES[0])
        self.wait_for_readings(self.REPLIES, at_least=1)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()


class JobControl(Scenario):
    """The logger run by an interactive shell with job control, as a user runs it."""

    PROMPT = "job-shell$ "

    def test_stop_and_fg_give_the_terminal_back_and_take_it_again(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=150)
        self.pane = Pane(["bash", "--norc", "--noprofile", "-i"], cwd=self.work,
                         environment={"PS1": self.PROMPT, "TERM": "xterm"})
        self.pane.wait_for(lambda s: self.PROMPT.strip() in str(s), "the shell's prompt")
        self.pane.type_text(f"'{self.logger}'\r")
        model = self.expect_checklist("the checklist of the logger the shell started")
        pid = self.logger_pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        counts, _, _ = self.wait_for_readings(METER_REPLIES, at_least=2)

        # Ctrl-Z is a key like any other: the logger neither stops nor gives anything back.
        self.pane.press("C-z")
        counts, _, _ = self.wait_for_readings(METER_REPLIES, at_least=counts[-1] + 2)
        self.assertNotEqual(process_state(pid), "T", "Ctrl-Z stopped the logger")

        os.kill(pid, signal.SIGTSTP)
        wait_until(lambda: process_state(pid) == "T", "the logger to stop")
        self.pane.wait_for(lambda s: "Stopped" in str(s), "the shell's word of the stopped job")
        self.assert_terminal_restored()

        self.pane.type_text("fg\r")
        counts, screen, _ = self.wait_for_readings(METER_REPLIES, at_least=counts[-1] + 2)
        self.assertEqual(screen.outside_layout(), [], f"the screen was not repainted\n{screen}")
        alternate, cursor_visible = self.pane.terminal_state()
        self.assertTrue(alternate, "the alternate screen is not taken again")
        self.assertFalse(cursor_visible, "the cursor shows again after fg")

        # Raw mode again: q alone, without Enter, ends the run as ever.
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.pane.press("Enter")
        wait_until(lambda: process_state(pid) is None, "the logger to end")
        self.pane.type_text("echo status:$?\r")
        self.pane.wait_for(lambda s: "status:0" in str(s), "the logger's exit status 0")
        self.assert_terminal_restored()
        self.assert_complete_log(self.rig.log_bytes(), METER_REPLIES, STOP_REASON)

    def logger_pid(self):
        shell = self.pane.pid()
        children = wait_until(lambda: child_processes(shell), "the logger under the shell")
        self.assertEqual(len(children), 1, f"the shell runs {children}")
        pid = children[0]
        self.assertEqual(Path(f"/proc/{pid}/exe").resolve(), Path(self.logger).resolve())
        return pid


class HostileReplies(Scenario):
    def test_line_bytes_never_reach_the_terminal(self):
        self.start_simulator(1, HOSTILE_REPLIES, bit_rate=1200, reply_delay_ms=150)
        model = self.start_logger()
        alternate_before, _ = self.pane.terminal_state()
        screen = self.choose_port(model, 1, HOSTILE_REPLIES[0])
        self.assertIn(ANY_GLYPH, model.row_text(20))
        self.assert_terminal_untouched(alternate_before, screen)

        counts, screen, _ = self.wait_for_readings(HOSTILE_REPLIES,
                                                   at_least=len(HOSTILE_REPLIES) + 1)
        self.assertEqual(screen.row(1), STATUS_BANNER)
        self.assert_terminal_untouched(alternate_before, screen)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        # The log keeps the replies verbatim, escape sequences and all.
        self.assert_log_of_unknown_length(self.rig.log_bytes(), HOSTILE_REPLIES, counts[-1],
                                          STOP_REASON)

    def assert_terminal_untouched(self, alternate_before, screen):
        self.assertEqual(self.pane.info("#{pane_title}"), self.pane.initial_title,
                         "a reply changed the pane title")
        self.assertEqual(self.pane.terminal_state()[0], alternate_before,
                         "a reply switched the alternate screen")
        self.assertNotIn("\x1b[31m", self.pane.capture_with_attributes(),
                         f"a reply changed the colours\n{screen}")


class BreakAtPrompt(Scenario):
    def test_ctrl_c_at_the_shutdown_prompt(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        self.wait_for_readings(METER_REPLIES, at_least=1)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)

        self.pane.press("C-c")
        model = ScreenModel()
        write_shutdown(model, STOP_MESSAGE)
        model.write("*Break*\rPress any key to return to system")
        self.expect_screen(model, "the break at the prompt")
        self.pane.type_text("x")
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGINT)
        self.assert_terminal_restored()
        data = self.rig.log_bytes()
        self.assert_complete_log(data, METER_REPLIES, STOP_REASON)


# The viewer's line for a run: "Run 03-01-2000 09:00:00 to 09:05:00, 12 readings".
RUN_LINE = re.compile(r"^Run (\S+) (\S+)( to [^,]+|, no closing line), (\d+) readings?$")
BRAILLE = re.compile("[\u2800-\u28ff]")
OPENING_FOR_VIEWER = (b"03-01-2000", b"09:00:00")
REPLACED_NOTICE = "The log was replaced: a new run started, and the view starts over."


def csv_rows(path):
    """The rows of a CSV file so far; a last row without its CR LF is left out."""
    try:
        text = path.read_bytes().decode("ascii")
    except FileNotFoundError:
        return []
    return list(csv.reader(io.StringIO(text[:text.rfind("\r\n") + 2], newline="")))


class StreamWatch:
    """The rows of a streamed CSV file, each with the local time it was first seen."""

    def __init__(self, path):
        self.path = path
        self.read_at = []

    def rows(self):
        """Looks at the file; returns how many whole rows it holds."""
        count = len(csv_rows(self.path))
        now = datetime.datetime.now()
        self.read_at.extend([now] * (count - len(self.read_at)))
        return count


def run_line(screen):
    """(start time, ended, readings) from the viewer's run line, or None."""
    for line in screen.lines:
        found = RUN_LINE.match(line.strip())
        if found:
            return found.group(2), not found.group(3).startswith(","), int(found.group(4))
    return None


class FollowPlot(Scenario):
    """dmmprn --follow --plot in a pane of its own, beside the logger on a paced meter."""

    def start_viewer(self):
        # Named from its own folder, as a technician would: the lines that name the log then
        # fit the pane wherever the build tree is.
        viewer = Pane([setting("DMM_E2E_VIEWER"), "--follow", "--plot", self.rig.log_file.name],
                      cwd=self.rig.log_file.parent)
        self.addCleanup(viewer.close)
        return viewer

    def expect_chart(self, viewer, what, condition):
        screen = viewer.wait_for(lambda s: run_line(s) is not None and condition(run_line(s)),
                                 what, timeout=READINGS_TIMEOUT, stable=True)
        self.assertTrue(any(BRAILLE.search(line) for line in screen.lines), str(screen))
        return screen

    def expect_final_chart(self, viewer, readings):
        self.assertEqual(viewer.wait_for_exit(), 0, str(viewer.capture()))
        alternate, cursor_visible = viewer.terminal_state()
        self.assertFalse(alternate, "the viewer left the alternate screen on")
        self.assertTrue(cursor_visible, "the viewer left the cursor hidden")
        screen = viewer.capture()
        self.assertEqual(run_line(screen)[1:], (True, readings), str(screen))
        return screen

    def test_the_chart_grows_with_the_log_and_ends_with_the_run(self):
        viewer = self.start_viewer()
        viewer.wait_for(lambda s: any("to be there." in line for line in s.lines),
                        "the viewer waiting for the log")
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=20)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        first = self.expect_chart(viewer, "the first block's chart", lambda run: not run[1])
        self.assertTrue(viewer.terminal_state()[0], "the live view is on the alternate screen")
        self.assertTrue(any("Following " in line for line in first.lines), str(first))
        shown = run_line(first)[2]
        self.expect_chart(viewer, "a chart of more readings",
                          lambda run: not run[1] and run[2] >= shown + 12)

        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        data = self.rig.log_bytes()
        self.assert_complete_log(data, METER_REPLIES, STOP_REASON)
        self.expect_final_chart(viewer, self.records_in_complete_log(data))

    def test_ctrl_c_gives_the_terminal_back_as_it_was(self):
        self.rig.log_file.write_bytes(expected_log(OPENING_FOR_VIEWER, METER_REPLIES * 5))
        viewer = self.start_viewer()
        self.expect_chart(viewer, "the chart of a log without its closing line",
                          lambda run: not run[1] and run[2] == 15)
        self.assertTrue(viewer.terminal_state()[0], "the live view is on the alternate screen")
        viewer.press("C-c")
        self.assertEqual(viewer.wait_for_exit(), 128 + signal.SIGINT)
        alternate, cursor_visible = viewer.terminal_state()
        self.assertFalse(alternate, "the viewer left the alternate screen on")
        self.assertTrue(cursor_visible, "the viewer left the cursor hidden")
        screen = viewer.capture()
        self.assertIsNone(run_line(screen), str(screen))
        self.assertFalse(any(BRAILLE.search(line) for line in screen.lines), str(screen))

    def test_a_new_run_starts_the_view_over(self):
        answered = 30  # the meter check and 29 readings: two blocks reach the file
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=20,
                             exit_after=answered)
        model = self.start_logger()
        viewer = self.start_viewer()
        self.choose_port(model, 1, METER_REPLIES[0])
        model = ScreenModel()
        write_serial_failure(model, 57)
        self.expect_screen(model, "the serial failure screen for a line that hung up")
        self.pane.press("Enter")
        model = self.expect_checklist("the checklist after the hang-up")
        # The restart closed the log with the readings it still held.
        first = self.expect_chart(viewer, "the cut-off run's chart",
                                  lambda run: not run[1] and run[2] == answered - 1)
        first_start = run_line(first)[0]

        # The new run's opening line shows a later start time.
        wait_until(lambda: time.strftime("%H:%M:%S") != first_start, "the next second")
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=20)
        self.choose_port(model, 1, METER_REPLIES[0])
        again = viewer.wait_for(
            lambda s: any(REPLACED_NOTICE in line for line in s.lines) and run_line(s)
            and run_line(s)[0] != first_start, "the view started over", stable=True)
        # Counted from the new run alone: never more readings than the file holds by now,
        # however long the test took to see the view (the earlier run's would add 29).
        self.assertLessEqual(run_line(again)[2], self.readings_begun(self.rig.log_bytes()),
                             str(again))
        self.wait_for_readings(METER_REPLIES, at_least=12)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        data = self.rig.log_bytes()
        final = self.expect_final_chart(viewer, self.records_in_complete_log(data))
        self.assertTrue(any(REPLACED_NOTICE in line for line in final.lines), str(final))

    def test_ctrl_z_and_fg_give_the_terminal_back_and_take_it_again(self):
        prompt = "view-shell$ "
        self.rig.log_file.write_bytes(expected_log(OPENING_FOR_VIEWER, METER_REPLIES * 5))
        shell = Pane(["bash", "--norc", "--noprofile", "-i"], cwd=self.rig.log_file.parent,
                     environment={"PS1": prompt, "TERM": "xterm"})
        self.addCleanup(shell.close)
        shell.wait_for(lambda s: prompt.strip() in str(s), "the shell's prompt")
        shell.type_text(f"'{setting('DMM_E2E_VIEWER')}' --follow --plot {self.rig.log_file.name}\r")
        self.expect_chart(shell, "the chart in the shell's pane",
                          lambda run: not run[1] and run[2] == 15)
        self.assertTrue(shell.terminal_state()[0], "the live view is on the alternate screen")

        shell.press("C-z")
        shell.wait_for(lambda s: "Stopped" in str(s), "the shell's word of the stopped job")
        alternate, cursor_visible = shell.terminal_state()
        self.assertFalse(alternate, "Ctrl-Z left the shell on the alternate screen")
        self.assertTrue(cursor_visible, "Ctrl-Z left the cursor hidden")

        shell.type_text("fg\r")
        again = self.expect_chart(shell, "the chart drawn again after fg",
                                  lambda run: not run[1] and run[2] == 15)
        self.assertTrue(any("Following " in line for line in again.lines), str(again))
        alternate, cursor_visible = shell.terminal_state()
        self.assertTrue(alternate, "the alternate screen is not taken again after fg")
        self.assertFalse(cursor_visible, "the cursor shows again after fg")

        shell.press("C-c")
        shell.wait_for(lambda s: sum(prompt.strip() in line for line in s.lines) == 3,
                       "the prompt after the viewer's end")
        shell.type_text("echo status:$?\r")
        shell.wait_for(lambda s: "status:130" in str(s), "the viewer's exit status 130")
        alternate, cursor_visible = shell.terminal_state()
        self.assertFalse(alternate, "the viewer left the alternate screen on")
        self.assertTrue(cursor_visible, "the viewer left the cursor hidden")

    def test_the_csv_stream_runs_with_the_log_under_one_header(self):
        answered = 30  # the meter check and 29 readings: two blocks reach the file
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=20,
                             exit_after=answered)
        model = self.start_logger()
        stream = self.rig.log_file.parent / "stream.csv"
        seen = StreamWatch(stream)
        viewer = subprocess.Popen([setting("DMM_E2E_VIEWER"), "--follow", "--csv", str(stream),
                                   str(self.rig.log_file)], stderr=subprocess.PIPE)
        self.addCleanup(lambda: viewer.poll() is None and viewer.kill())
        self.addCleanup(viewer.stderr.close)
        self.choose_port(model, 1, METER_REPLIES[0])
        # Rows come while the logger runs, a block at a time.
        wait_until(lambda: seen.rows() > 1, "the first block's rows",
                   timeout=READINGS_TIMEOUT)
        self.assertIsNone(viewer.poll(), "the stream ended before the run did")
        model = ScreenModel()
        write_serial_failure(model, 57)
        self.expect_screen(model, "the serial failure screen for a line that hung up")
        self.pane.press("Enter")
        model = self.expect_checklist("the checklist after the hang-up")
        wait_until(lambda: seen.rows() == answered, "the cut-off run's rows")

        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=20)
        self.choose_port(model, 1, METER_REPLIES[0])
        wait_until(lambda: seen.rows() > answered + 1, "the new run's first rows",
                   timeout=READINGS_TIMEOUT)
        self.assertIsNone(viewer.poll(), "the stream ended before the new run did")
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        _, complaints = viewer.communicate(timeout=READINGS_TIMEOUT)
        self.assertEqual(viewer.returncode, 0, complaints)
        seen.rows()
        rows = csv_rows(stream)
        self.assertEqual(rows[0][:1] + rows[0][6:8] + rows[0][-3:],
                         ["reading", "status", "elapsed_s", "run", "base_value", "base_unit"])
        self.assertEqual([row for row in rows[1:] if row[0] == "reading"], [], "one header")
        numbers = [int(row[0]) for row in rows[1:]]
        second = self.records_in_complete_log(self.rig.log_bytes())
        self.assertEqual(numbers, list(range(1, answered)) + list(range(1, second + 1)))
        self.assertEqual({row[6] for row in rows[1:]}, {"ok"}, rows)
        self.assert_stream_times(rows, seen.read_at, opening_stamp(self.rig.log_bytes()))

    def assert_stream_times(self, rows, read_at, last_opening):
        """Every row has a time: from its run's start on (estimated_time less elapsed_s, the
        same for every row of a run; the last run's is its opening line), never going back,
        and not after the row was read (give or take the second the stamps are rounded to)."""
        runs = []
        for row, seen_at in zip(rows[1:], read_at[1:]):
            if row[0] == "1":
                runs.append([])
            estimated = datetime.datetime.fromisoformat(row[5])
            runs[-1].append((row, estimated, datetime.timedelta(seconds=float(row[7])), seen_at))
        self.assertEqual(len(runs), 2, rows)
        for run in runs:
            start = run[0][1] - run[0][2]
            previous = start
            for row, estimated, elapsed, seen_at in run:
                self.assertLess(abs(estimated - elapsed - start),
                                datetime.timedelta(milliseconds=1), row)
                self.assertLessEqual(previous, estimated, row)
                self.assertLessEqual(estimated, seen_at + datetime.timedelta(seconds=1), row)
                previous = estimated
        opening = datetime.datetime.strptime(b" ".join(last_opening).decode(),
                                             "%m-%d-%Y %H:%M:%S")
        self.assertEqual(runs[-1][0][1] - runs[-1][0][2], opening)
        self.assertLessEqual(runs[0][0][1] - runs[0][0][2], opening)


class KilledAtAPrompt(Scenario):
    """kill -9 while the logger waits for a person: everything it counted is on the disk."""

    def test_kill_at_the_shutdown_prompt_after_q(self):
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        counts, _, _ = self.wait_for_readings(METER_REPLIES, at_least=3)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGKILL)
        data = self.rig.log_bytes()
        self.assert_complete_log(data, METER_REPLIES, STOP_REASON)
        self.assertGreaterEqual(self.records_in_complete_log(data), counts[-1])

    def test_kill_while_the_serial_failure_screen_waits(self):
        answered = 4  # the meter check and three readings, then the line hangs up
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, reply_delay_ms=100,
                             exit_after=answered)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        model = ScreenModel()
        write_serial_failure(model, 57)
        self.expect_screen(model, "the serial failure screen for a line that hung up")
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGKILL)
        data = self.rig.log_bytes()
        self.assertEqual(self.records_in_cut_off_log(data), answered - 1)
        self.assert_log(data, replies_of_readings(METER_REPLIES, answered - 1))


class HangUpWhileSettling(Scenario):
    def test_the_earlier_log_stays_as_it_was(self):
        earlier = b"".join(b" %d  the previous run\r" % n for n in range(1, 40)) + b"\r\n"
        self.rig.log_file.write_bytes(earlier)
        self.start_simulator(1, METER_REPLIES, bit_rate=1200)
        model = self.start_logger()
        pid = self.pane.pid()
        # The meter check's last message is drawn when the settle wait begins, the log open.
        self.choose_port(model, 1, METER_REPLIES[0])
        os.kill(pid, signal.SIGHUP)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGHUP)
        self.assertEqual(self.rig.log_bytes(), earlier)


class DroppedMeter(Scenario):
    """A meter that hangs up or falls silent right after its first answer: no reading is
    logged, and the earlier log of 1,600 bytes stays byte for byte, also after a signal."""

    EARLIER = b"".join((b" %4d   the previous run's reading" % n).ljust(39) + b"\r"
                       for n in range(1, 41))

    def drop_after_the_meter_check(self, kind_number, **drop):
        self.assertEqual(len(self.EARLIER), 1600)
        self.rig.log_file.write_bytes(self.EARLIER)
        self.start_simulator(1, METER_REPLIES, bit_rate=1200, **drop)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        model = ScreenModel()
        write_serial_failure(model, kind_number)
        self.expect_screen(model, "the serial failure screen after the meter check",
                           timeout=METER_TIMEOUT_WAIT)
        self.assertEqual(self.rig.log_bytes(), self.EARLIER, "at the serial failure screen")
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(self.pane.wait_for_exit(), 128 + signal.SIGTERM)
        self.assertEqual(self.rig.log_bytes(), self.EARLIER, "after the end")

    def test_a_hang_up_after_the_first_answer(self):
        self.drop_after_the_meter_check(57, exit_after=1)

    def test_silence_after_the_first_answer(self):
        self.drop_after_the_meter_check(24, silent_after=1)


class DriveARemoved(Scenario):
    """`rm -rf` of drive A during the readings: the next block brings "Path not found" (76) on
    the disk error screen; with drive A still missing the next pass meets 68; with it back the
    run after that is logged whole."""

    REPLIES = [b"DC  +1.2345 V\r"]  # the same reply whatever the request count

    def test_the_next_block_says_so_and_the_restart_meets_the_missing_drive(self):
        simulator = self.start_simulator(1, self.REPLIES, bit_rate=1200)
        model = self.start_logger()
        self.choose_port(model, 1, self.REPLIES[0])
        self.wait_for_readings(self.REPLIES, at_least=2)
        shutil.rmtree(self.rig.drive_a)
        answered_at_removal = simulator.answered_so_far()
        model = ScreenModel()
        write_disk_error(model, ["Path not found"], 76)
        self.expect_screen(model, "the disk error screen for a log without a name")
        # Told at the next block: within the 13 records a block holds or touches.
        self.assertLessEqual(simulator.answered_so_far() - answered_at_removal, 13)
        self.pane.press("Enter")
        model = self.expect_checklist("the checklist after the disk error")
        self.choose_port_to_the_disk_error(model, ["Device unavailable"], 68)
        self.rig.drive_a.mkdir()
        self.pane.press("Enter")
        model = self.expect_checklist("the checklist with drive A back")
        self.choose_port(model, 1, self.REPLIES[0])
        counts, _, _ = self.wait_for_readings(self.REPLIES, at_least=2)
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        self.assert_complete_log(self.rig.log_bytes(), self.REPLIES, STOP_REASON)

    def choose_port_to_the_disk_error(self, model, texts, code):
        self.pane.type_text("1")
        model = ScreenModel()
        write_disk_error(model, texts, code)
        self.expect_screen(model, f"the disk error screen with code {code}")


BLOCK_SIZE = 512  # the log writes whole blocks

PIPE_CAPACITY = 4096  # the smallest a pipe can be made: eight blocks
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def bytes_in_pipe(reader):
    count = array.array("i", [0])
    fcntl.ioctl(reader, termios.FIONREAD, count, True)
    return count[0]


class StalledPipe(Scenario):
    """DMM.PRN is a FIFO whose reader stops reading."""

    def open_reader(self):
        os.mkfifo(self.rig.log_file)
        reader = os.open(self.rig.log_file, os.O_RDONLY | os.O_NONBLOCK)
        self.addCleanup(os.close, reader)
        fcntl.fcntl(reader, F_SETPIPE_SZ, PIPE_CAPACITY)
        return reader

    def wait_for_the_stall(self, reader):
        """Waits until the pipe is full: with its reader stopped, the logger can put nothing
        more into it. Returns when the test first saw it full, at most a poll after the
        logger's last write."""
        wait_until(lambda: bytes_in_pipe(reader) == PIPE_CAPACITY, "the pipe to fill up",
                   describe=lambda: f"{bytes_in_pipe(reader)} bytes in the pipe\n"
                                    f"{self.pane.capture()}")
        return time.monotonic()

    def read_blocks_then_stop(self, reader, blocks):
        """Reads what the logger writes until `blocks` blocks have come, then reads no more:
        a count of blocks, not a time, so that the pipe stalls long before the 8000th
        reading however fast the machine is."""
        taken = 0
        deadline = time.monotonic() + READINGS_TIMEOUT
        while taken < blocks * BLOCK_SIZE:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"the reader got {taken} bytes, not {blocks} blocks\n"
                                     f"{self.pane.capture()}")
            readable, _, _ = select.select([reader], [], [], min(left, 1.0))
            if readable:
                taken += len(os.read(reader, 65536))

    def test_sigterm_with_a_reader_that_never_reads(self):
        reader = self.open_reader()
        self.start_simulator(1, METER_REPLIES, bit_rate=0)
        model = self.start_logger()
        pid = self.pane.pid()
        self.choose_port(model, 1, METER_REPLIES[0])
        self.wait_for_the_stall(reader)
        self.assertEqual(bytes_in_pipe(reader), PIPE_CAPACITY)
        sent = time.monotonic()
        os.kill(pid, signal.SIGTERM)
        status = self.pane.wait_for_exit()
        took = time.monotonic() - sent
        self.assertEqual(status, 255)
        # After a signal the closing does not wait for room; how long the test takes to see
        # the end depends on the machine, so the bound is the room wait it must not start.
        self.assertLess(took, ROOM_WAIT / 2, f"the logger took {took:.2f} s to end")
        self.assert_terminal_restored()
        report = "dmmlog: Device timeout in ReadingLog::close"
        wait_until(lambda: report in str(self.pane.capture()),
                   "the report on the terminal after the end",
                   describe=lambda: str(self.pane.capture()))

    def test_a_reader_that_stops_brings_the_device_timeout_screen(self):
        reader = self.open_reader()
        self.start_simulator(1, METER_REPLIES, bit_rate=0)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])
        self.read_blocks_then_stop(reader, blocks=4)
        last_progress = self.wait_for_the_stall(reader)
        model = ScreenModel()
        write_disk_error(model, ["Device timeout"], 24)
        screen = self.expect_screen(model, "the Device timeout screen", timeout=METER_TIMEOUT_WAIT)
        waited = time.monotonic() - last_progress
        self.assertEqual(screen.row(11), " error code #  24")
        self.assertGreater(waited, ROOM_WAIT - 0.5,
                           "the write gave up before 10 s without progress")
        self.pane.press("Enter")
        self.expect_checklist("the checklist after the disk error")


if __name__ == "__main__":
    unittest.main()

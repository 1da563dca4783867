"""The rig of the end-to-end scenarios: the logger in a private tmux server, the meter
simulator on a pseudo-terminal, a drive A folder, and the two models that tell what the
logger must show and write.

- Rig: the fixed folder the logger under test was built for (com1, com2, driveA).
- Simulator: one meter-sim process whose line appears as com1 or com2.
- Pane: the logger as the command of an 80x30 tmux pane with remain-on-exit, read back with
  capture-pane; every wait polls for a condition and fails with the last screen.
- ScreenModel: the 40x25 console's writing rules, to compute the rows a sequence of print
  statements leaves.
- expected_log (from tests/support/log_model.py): the log's print channel, to compute DMM.PRN
  byte for byte.

Only the standard library is used. Paths come from the environment that CTest sets:
DMM_E2E_LOGGER, DMM_E2E_SIMULATOR, DMM_E2E_RIG, DMM_E2E_TMUX.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from log_model import expected_log  # noqa: E402  (re-exported for the scenarios)
from polling import wait_until  # noqa: E402  (re-exported for the scenarios)

STEP_TIMEOUT = 60.0
TMUX_COMMAND_TIMEOUT = 20.0

SCREEN_ROWS = 25
SCREEN_COLUMNS = 40
PANE_COLUMNS = 80
PANE_ROWS = 30

DATE_SHAPE = re.compile(rb"(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])-[0-9]{4}")
TIME_SHAPE = re.compile(rb"([01][0-9]|2[0-4]):[0-5][0-9]:[0-5][0-9]")


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set; run the scenarios through CTest")
    return value


def local_date_text(moment=None):
    return time.strftime("%m-%d-%Y", time.localtime(moment)).encode()


class Rig:
    """The fixed folder the logger under test was built for."""

    def __init__(self, root):
        self.root = Path(root)
        # The rig is emptied before and after every scenario: never let a wrong setting
        # point that at anything but the build's own rig folder.
        if self.root.name != "rig" or not self.root.is_absolute():
            raise RuntimeError(f"{self.root} is not a rig folder of the build")
        self.com1 = self.root / "com1"
        self.com2 = self.root / "com2"
        self.drive_a = self.root / "driveA"
        self.log_file = self.drive_a / "DMM.PRN"

    def reset(self):
        if self.root.is_symlink() or self.root.is_file():
            self.root.unlink()
        shutil.rmtree(self.root, ignore_errors=True)
        self.drive_a.mkdir(parents=True)

    def port(self, number):
        return self.com1 if number == 1 else self.com2

    def log_bytes(self):
        return self.log_file.read_bytes()


def escape_reply(reply):
    """The scripted-replies line for the bytes `reply`: printable ASCII as itself, every other
    byte and the backslash as \\xHH."""
    out = []
    for byte in reply:
        if 32 <= byte < 127 and byte != ord("\\"):
            out.append(chr(byte))
        else:
            out.append(f"\\x{byte:02x}")
    return "".join(out)


class Simulator:
    """One meter-sim process; its line is the symlink `link`."""

    def __init__(self, executable, link, work_dir, replies=None, bit_rate=None,
                 reply_delay_ms=None, silent_after=None, exit_after=None):
        self.link = Path(link)
        self.count_file = Path(work_dir) / f"{self.link.name}-requests.txt"
        self.line_file = Path(work_dir) / f"{self.link.name}-line.txt"
        self._output = Path(work_dir) / f"{self.link.name}-simulator.txt"
        arguments = [executable, "--link", str(self.link), "--count-file", str(self.count_file),
                     "--line-file", str(self.line_file)]
        if replies is not None:
            script = Path(work_dir) / f"{self.link.name}-replies.txt"
            script.write_text("".join(escape_reply(r) + "\n" for r in replies))
            arguments += ["--replies", str(script)]
        arguments += ["--baud", str(0 if bit_rate is None else bit_rate)]
        if reply_delay_ms is not None:
            arguments += ["--delay-ms", str(reply_delay_ms)]
        if silent_after is not None:
            arguments += ["--silent-after", str(silent_after)]
        if exit_after is not None:
            arguments += ["--exit-after", str(exit_after)]
        self.arguments = arguments
        with open(self._output, "wb") as output:
            self._process = subprocess.Popen(arguments, stdout=output, stderr=subprocess.STDOUT,
                                             stdin=subprocess.DEVNULL)
        wait_until(self._ready, f"the simulator's line {self.link}", describe=self.describe)

    def _ready(self):
        if self._process.poll() is not None:
            raise AssertionError(f"the simulator ended at start\n{self.describe()}")
        return self.link.exists()

    def describe(self):
        output = self._output.read_text(errors="replace") if self._output.exists() else ""
        return f"simulator {' '.join(self.arguments)}\noutput:\n{output}"

    def answered_so_far(self):
        """The requests the running simulator has answered."""
        try:
            return int(self.count_file.read_text().split()[0])
        except (OSError, ValueError, IndexError):
            return 0

    def line_let_go_and_quiet(self):
        """Whether no other process has the line open and no request is in hand: nothing a
        logger asked for is still on its way."""
        try:
            return self.line_file.read_text() == "0 quiet\n"
        except OSError:
            return False

    def requests_answered(self):
        """Stops the simulator and returns the number of requests it answered."""
        self.stop()
        return int(self.count_file.read_text().split()[0])

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()


class Screen:
    """One capture of the pane: `row(r)` is row r of the logger's screen, its first 40
    columns with trailing blanks dropped."""

    def __init__(self, lines):
        self.lines = list(lines) + [""] * max(0, PANE_ROWS - len(lines))

    def row(self, number):
        return self.lines[number - 1][:SCREEN_COLUMNS].rstrip()

    def rows(self, first, last):
        return [self.row(r) for r in range(first, last + 1)]

    def outside_layout(self):
        """Whatever the pane shows right of column 40 or below row 25."""
        right = [line[SCREEN_COLUMNS:].strip() for line in self.lines[:SCREEN_ROWS]]
        below = [line.strip() for line in self.lines[SCREEN_ROWS:PANE_ROWS]]
        return [text for text in right + below if text]

    def __eq__(self, other):
        return isinstance(other, Screen) and self.lines == other.lines

    def __str__(self):
        numbered = [f"{n + 1:2}|{line}" for n, line in enumerate(self.lines)]
        return "screen:\n" + "\n".join(numbered)


class Pane:
    """The logger as the program of a pane of a private tmux server, started through
    pane_runner.py so that the pane outlives it: its pid and exit status come from the
    runner's record files, and the terminal state it left stays readable."""

    RUNNER = Path(__file__).resolve().parent / "pane_runner.py"

    def __init__(self, command, cwd, environment=None):
        self._dir = Path(tempfile.mkdtemp(prefix="dmm-e2e-"))
        self._socket = self._dir / "tmux.sock"
        self._tmux_program = os.environ.get("DMM_E2E_TMUX", "tmux")
        self._env = dict(os.environ)
        self._env.update({"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"})
        self._env.update(environment or {})
        self._env.pop("TMUX", None)
        self._pid = None
        config = self._dir / "tmux.conf"
        config.write_text("set -g remain-on-exit on\nset -g status off\n")
        runner = [sys.executable, str(self.RUNNER), str(self._dir), *command]
        self._tmux("-f", str(config), "new-session", "-d", "-s", "e2e",
                   "-x", str(PANE_COLUMNS), "-y", str(PANE_ROWS), "-c", str(cwd), *runner)
        self.initial_title = self.info("#{pane_title}")

    def _tmux(self, *arguments):
        result = subprocess.run([self._tmux_program, "-u", "-S", str(self._socket), *arguments],
                                capture_output=True, env=self._env, timeout=TMUX_COMMAND_TIMEOUT)
        if result.returncode != 0:
            raise RuntimeError(f"tmux {' '.join(arguments)} failed: "
                               f"{result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", errors="replace")

    def _record(self, name):
        path = self._dir / name
        return path.read_text() if path.exists() else None

    def info(self, format_text):
        return self._tmux("display-message", "-p", "-t", "e2e", format_text).rstrip("\n")

    def capture(self):
        return Screen(self._tmux("capture-pane", "-p", "-t", "e2e").split("\n")[:PANE_ROWS])

    def capture_with_attributes(self):
        return self._tmux("capture-pane", "-p", "-e", "-t", "e2e")

    def type_text(self, text):
        self._tmux("send-keys", "-t", "e2e", "-l", text)

    def press(self, key_name):
        self._tmux("send-keys", "-t", "e2e", key_name)

    def has_ended(self):
        if self._record("status") is not None:
            return True
        if self.info("#{pane_dead}") == "1":
            raise AssertionError(f"the pane runner itself ended\n{self.capture()}")
        return False

    def pid(self):
        """The logger's process id."""
        if self._pid is None:
            self._pid = int(wait_until(lambda: self._record("pid"), "the logger's pid"))
        return self._pid

    def wait_for(self, predicate, what, timeout=STEP_TIMEOUT, stable=False):
        """Captures until `predicate(screen)` holds and returns that screen. With `stable`, two
        captures in a row must be equal, so a screen caught mid-update is not taken."""
        last = {"screen": None}

        def attempt():
            screen = self.capture()
            previous, last["screen"] = last["screen"], screen
            if stable and screen != previous:
                return None
            if predicate(screen):
                return screen
            if self.has_ended():
                raise AssertionError(f"the logger ended (status {self._record('status')}) while "
                                     f"waiting for {what}\n{self.capture()}")
            return None

        return wait_until(attempt, what, timeout, describe=lambda: str(last["screen"]))

    def exit_status(self):
        """The program's exit status as a shell gives it, or None while it runs."""
        status = self._record("status")
        return None if status is None else int(status)

    def wait_for_exit(self, timeout=STEP_TIMEOUT):
        """Waits until the logger has ended and returns its exit status."""
        wait_until(self.has_ended, "the logger to end", timeout,
                   describe=lambda: str(self.capture()))
        return self.exit_status()

    def terminal_state(self):
        """(alternate screen on, cursor visible), as tmux holds them for the pane."""
        alternate, cursor = self.info("#{alternate_on} #{cursor_flag}").split()
        return alternate == "1", cursor == "1"

    def close(self):
        """Ends the tmux server and makes sure the logger is gone too."""
        pid = self._pid or (int(self._record("pid")) if self._record("pid") else None)
        try:
            self._tmux("kill-server")
        except (RuntimeError, subprocess.TimeoutExpired):
            pass
        if pid is not None and self._record("status") is None:
            stop_process(pid)
        shutil.rmtree(self._dir, ignore_errors=True)


def process_exists(pid):
    """Whether `pid` still runs; a zombie (its parent, the runner, is gone) does not."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def process_state(pid):
    """The state letter of `pid` (R, S, T for stopped, Z...), or None when it is gone."""
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    return stat[stat.rindex(")") + 2]


def child_processes(pid):
    """The process ids of the children of `pid`."""
    try:
        text = Path(f"/proc/{pid}/task/{pid}/children").read_text()
    except OSError:
        return []
    return [int(child) for child in text.split()]


def stop_process(pid, grace=10.0):
    """Waits for `pid` to end after its terminal hung up; kills it after `grace` seconds."""
    try:
        wait_until(lambda: not process_exists(pid), f"process {pid} to end", grace)
    except AssertionError:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# The console's writing rules, for computing expected rows.

ANY_GLYPH = "\0"  # a cell that must hold one visible glyph of the implementer's choosing


class ScreenModel:
    """The 40x25 screen: rows 1-24 scroll, a character in column 40 leaves the wrap pending,
    13 and 10 move to column 1 of the next row, 7 writes nothing, every other code below 32 or
    above 126 is a glyph (ANY_GLYPH in the model)."""

    def __init__(self):
        self.clear()

    def clear(self):
        self.cells = [[" "] * SCREEN_COLUMNS for _ in range(SCREEN_ROWS)]
        self.row, self.column = 1, 1

    def _next_row(self):
        self.column = 1
        if self.row < 24:
            self.row += 1
        else:
            self.cells[0:24] = self.cells[1:24] + [[" "] * SCREEN_COLUMNS]

    def write(self, text):
        for character in text:
            code = ord(character)
            if code in (10, 13):
                self._next_row()
            elif code == 7:
                continue
            else:
                if self.column > SCREEN_COLUMNS:
                    self._next_row()
                glyph = character if 32 <= code < 127 else ANY_GLYPH
                self.cells[self.row - 1][self.column - 1] = glyph
                self.column += 1

    def print_text(self, text, line_end=True):
        """A text item with the separator lineEnd (or semicolon), fit rule included."""
        position = self.column - 1
        if len(text) > SCREEN_COLUMNS - position and position != 0:
            self.write("\r")
        self.write(text)
        if line_end:
            self.write("\r")

    def empty_lines(self, count):
        for _ in range(count):
            self.print_text("")

    def place(self, row, column):
        self.row, self.column = row, column

    def row_text(self, number):
        return "".join(self.cells[number - 1]).rstrip()


def row_matches(expected, actual):
    """Whether a captured row shows the model's row; ANY_GLYPH takes one visible character
    that is neither ASCII nor a control character."""
    if len(expected) != len(actual):
        return False
    for want, got in zip(expected, actual):
        if want == ANY_GLYPH:
            if got.isascii() or not got.isprintable() or got.isspace():
                return False
        elif want != got:
            return False
    return True


def screen_matches(model, screen, first, last):
    return all(row_matches(model.row_text(r), screen.row(r)) for r in range(first, last + 1))


def describe_rows(model, first, last):
    return "\n".join(f"{r:2}|{model.row_text(r).replace(ANY_GLYPH, '?')}"
                     for r in range(first, last + 1))


# The screens of the logger as print statements on the model.

CHECKLIST_PROMPT = "Please select your COM port by entering a 1 or 2 now"


def write_checklist(model):
    model.empty_lines(3)
    model.print_text("Please verify the following.")
    model.empty_lines(1)
    model.print_text("1" + "  The Digital Volt Meter is on")
    model.empty_lines(1)
    model.print_text("2" + "  A diskette is in drive A ")
    model.empty_lines(1)
    model.print_text("3" + "  The serial cable is connected")
    model.print_text("   to COM 1 or COM 2")


def write_port_prompt(model):
    model.empty_lines(2)
    model.print_text(CHECKLIST_PROMPT)


def write_meter_check(model, port, reply):
    """The messages of the meter check on `port` with the first `reply` (bytes)."""
    text = reply.decode("latin-1")
    if port == 1:
        model.empty_lines(3)
        model.print_text("Attempting to write to COM port", line_end=False)
        model.print_text("1")
        model.print_text("DMM answers on COM 1   ", line_end=False)
    else:
        model.empty_lines(1)
        model.print_text(" Attempting to write to COM port 2")
        model.print_text("DMM Answers on COM 2  ", line_end=False)
    model.print_text(text)
    model.empty_lines(1)
    model.print_text(f" COM {port} IS RESPONDING")


STATUS_BANNER = " Press 'Q' at any time to halt readings."
STATUS_TIME = re.compile(r"(Readings started  :|Last reading at   :)([0-9:]{8})")


def write_status_screen(model, start_time, last_time, count, reply):
    """The status screen drawn at `start_time`, after reading `count` (at least 1) at
    `last_time` with `reply` (bytes)."""
    model.clear()
    model.print_text(STATUS_BANNER)
    model.empty_lines(3)
    model.print_text("Readings started  :", line_end=False)
    model.print_text(start_time)
    model.print_text("Last reading at   :")
    model.print_text("Readings taken    :")
    model.empty_lines(1)
    model.print_text("Last reading:")
    model.empty_lines(2)
    model.place(6, 20)
    model.print_text(last_time, line_end=False)
    model.place(7, 20)
    model.print_text(f" {count} ", line_end=False)
    model.place(9, 20)
    model.print_text(reply.decode("latin-1"), line_end=False)


def status_times(screen):
    """The time texts of rows 5 and 6 of a status screen, or None where a row does not hold
    its label and an hh:mm:ss text."""
    times = []
    for row in (5, 6):
        match = STATUS_TIME.fullmatch(screen.row(row))
        valid = match and TIME_SHAPE.fullmatch(match.group(2).encode())
        times.append(match.group(2) if valid else None)
    return times


STATUS_COUNT = re.compile(r"Readings taken    : ([0-9]+)")


def status_count(screen):
    """The reading count that row 7 of a status screen shows, or None."""
    match = STATUS_COUNT.fullmatch(screen.row(7))
    return int(match.group(1)) if match else None


def write_serial_failure(model, kind_number):
    model.clear()
    model.print_text("Serial port failure")
    model.empty_lines(2)
    model.print_text("error code ", line_end=False)
    model.print_text(f" {kind_number} ")
    model.empty_lines(2)
    model.print_text("press enter to continue")
    model.write("? ")


def write_disk_error(model, texts, code):
    model.clear()
    model.print_text("DISK ERROR")
    model.empty_lines(2)
    for text in texts:
        model.print_text(text)
    model.empty_lines(2)
    model.print_text("Please correct the problem and")
    model.print_text("press enter")
    model.empty_lines(2)
    model.print_text(" error code # ", line_end=False)
    model.print_text(f" {code} ")
    model.empty_lines(2)
    model.write("? ")


def write_shutdown(model, message):
    model.clear()
    model.print_text(message)
    model.empty_lines(7)
    model.print_text("Press enter to exit")
    model.write("? ")


OPENING_DATE = slice(14, 24)
OPENING_TIME = slice(28, 36)
CLOSING_DATE = slice(-24, -14)
CLOSING_TIME = slice(-10, -2)


def opening_stamp(data):
    return data[OPENING_DATE], data[OPENING_TIME]


def closing_stamp(data):
    return data[CLOSING_DATE], data[CLOSING_TIME]


def stamp_problems(stamp, dates_allowed):
    """What is wrong with a (date, time) pair read from the log, as a list of texts."""
    date, time_text = stamp
    problems = []
    if not DATE_SHAPE.fullmatch(date):
        problems.append(f"date {date!r} is not mm-dd-yyyy")
    elif date not in dates_allowed:
        problems.append(f"date {date!r} is none of {sorted(dates_allowed)}")
    if not TIME_SHAPE.fullmatch(time_text):
        problems.append(f"time {time_text!r} is not hh:mm:ss")
    return problems

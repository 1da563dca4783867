#!/usr/bin/env python3
"""Kills the logger with SIGKILL at random moments and counts what the file on drive A lost.
Prints figures, and ends with exit status 1 when a block was torn or a counted reading was lost
that the design does not leave in memory.

Each run starts meter-sim and the logger (its keyboard and screen on pipes), chooses COM1 and
kills the logger, without warning, in one of these moments, taken in turn:

- reading:  while readings stream (a random moment 0.2-5 s after the settle wait). Whole
            blocks only may be on the disk: the file must be a byte-exact start of the run's
            log whose length is a whole number of 512-byte blocks. The readings held in memory
            are counted apart, as the design has them: the unwritten part of a block, and the
            full blocks whose sync waits out the 0.25 s spacing (the readings the meter
            answered in the last 0.3 s before the kill, measured, bound those).
- stopped:  at "Press enter to exit" after Q (a random moment up to 1 s after it shows).
- limit:    at "Press enter to exit" after the 8000th reading.
- failure:  while the serial failure screen waits (the meter hangs up after a random count).

At a prompt nothing may be missing: the file must be the complete log of every reading the
meter answered. An incomplete block is a file that is not a byte-exact start of the log or
whose length, mid-run, is not a whole number of blocks; a lost counted reading is one that
was counted and belongs on the disk by then but is not there.

    kill_at_random.py --logger LOGGER --sim METER_SIM --rig RIG [--runs N] [--seed S]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "support"))
from log_model import expected_log  # noqa: E402

REPLIES = [b"DC  +1.2345 V\r", b"DC  -0.0012 V\r", b"AC  +230.01 V\r"]
BLOCK = 512
OPENING = 57
RECORD = 42
READING_LIMIT = 8000
MOMENTS = ["reading", "stopped", "limit", "failure"]
SPACING_WINDOW = 0.3  # s: the 0.25 s sync spacing and the timer's wake-up


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.01)


def replies_of(count):
    return [REPLIES[n % len(REPLIES)] for n in range(1, count + 1)]


class Run:
    """One logger and its meter, until the kill."""

    def __init__(self, args, sim_options):
        self.rig = Path(args.rig)
        shutil.rmtree(self.rig, ignore_errors=True)
        (self.rig / "driveA").mkdir(parents=True)
        self.log_file = self.rig / "driveA" / "DMM.PRN"
        self.count_file = self.rig / "requests"
        script = self.rig / "replies.txt"
        script.write_text("".join(r.decode().replace("\r", "\\r") + "\n" for r in REPLIES))
        self.sim = subprocess.Popen(
            [args.sim, "--link", str(self.rig / "com1"), "--count-file", str(self.count_file),
             "--replies", str(script)] + sim_options,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (self.rig / "com1").exists(), 10, "the simulator's line")
        self.logger = subprocess.Popen([args.logger], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                       env={**os.environ, "TERM": "xterm"})
        self.output = bytearray()
        self.lock = threading.Lock()
        threading.Thread(target=self._read_output, daemon=True).start()

    def _read_output(self):
        while chunk := os.read(self.logger.stdout.fileno(), 65536):
            with self.lock:
                self.output += chunk

    def shows(self, text):
        with self.lock:
            return text in self.output

    def type(self, keys):
        self.logger.stdin.write(keys)
        self.logger.stdin.flush()

    def answered(self):
        try:
            return int(self.count_file.read_text().split()[0])
        except (OSError, ValueError, IndexError):
            return 0

    def kill(self):
        self.logger.send_signal(signal.SIGKILL)
        self.logger.wait()
        self.sim.terminate()
        self.sim.wait()

    def log_bytes(self):
        return self.log_file.read_bytes() if self.log_file.exists() else b""


def check_prefix(data, readings_at_least):
    """Whether `data` is a byte-exact start of a log of CR-ended replies (True also for an
    empty file) and the number of whole records in it."""
    if not data:
        return True, 0
    if len(data) < OPENING:
        return False, 0
    opening = (data[14:24], data[28:36])
    records = (len(data) - OPENING) // RECORD
    expected = expected_log(opening, replies_of(max(records + 1, readings_at_least)))
    return expected[:len(data)] == data, records


def check_complete(data, readings):
    """Whether `data` is the complete log of `readings` CR-ended replies, for any stamps."""
    if len(data) < 139:
        return False
    opening = (data[14:24], data[28:36])
    closing = (data[-24:-14], data[-10:-2])
    stopped = expected_log(opening, replies_of(readings), b"USER ABORTED OPERATION", closing)
    limit = expected_log(opening, replies_of(readings), b"MAXIMUM LOOP VALUE REACHED", closing)
    return data in (stopped, limit)


def one_run(args, moment, rng):
    """Kills one logger at `moment`; returns (incomplete blocks, lost counted readings,
    readings held in the buffer, description)."""
    if moment == "reading":
        run = Run(args, ["--baud", "0", "--delay-ms", "1"])
    elif moment == "limit":
        run = Run(args, ["--baud", "0"])
    elif moment == "failure":
        answered = rng.randint(2, 60)
        run = Run(args, ["--baud", "0", "--delay-ms", "2", "--exit-after", str(answered)])
    else:
        run = Run(args, ["--baud", "1200"])
    try:
        wait_for(lambda: run.shows(b"select your COM port"), 10, "the port prompt")
        run.type(b"1")
        wait_for(lambda: run.answered() >= 1, 10, "the meter check")
        spacing_window = 0
        if moment == "reading":
            time.sleep(rng.uniform(2.9, 7.7))  # the settle wait takes the first 3 s
            before = run.answered()
            time.sleep(SPACING_WINDOW)
            spacing_window = run.answered() - before
        elif moment == "stopped":
            time.sleep(rng.uniform(3.5, 6.0))
            run.type(b"q")
            wait_for(lambda: run.shows(b"Press enter to exit"), 20, "the shutdown prompt")
            time.sleep(rng.uniform(0.0, 1.0))
        elif moment == "limit":
            wait_for(lambda: run.shows(b"Press enter to exit"), 600, "the shutdown prompt")
            time.sleep(rng.uniform(0.0, 1.0))
        else:
            wait_for(lambda: run.shows(b"press enter to continue"), 30, "the failure screen")
            time.sleep(rng.uniform(0.0, 1.0))
        answered = run.answered()
    finally:
        run.kill()
    data = run.log_bytes()
    counted = answered - 1  # the meter check's reply is not a reading
    if moment == "reading":
        exact, records = check_prefix(data, counted)
        torn = not exact or len(data) % BLOCK != 0
        # One reply may be answered and not yet counted, a block holds 12 records and part of
        # another, and full blocks wait in memory for at most the sync spacing: those are the
        # readings the design leaves in memory.
        held = max(0, counted - records)
        allowed = 1 + (BLOCK // RECORD + 1) + spacing_window
        lost = max(0, held - allowed)
        return (int(torn), lost, held,
                f"{len(data)} bytes, {records} of {counted} readings, "
                f"{spacing_window} in the last {SPACING_WINDOW} s")
    exact, records = check_prefix(data, counted)
    if moment == "failure":
        complete = exact and len(data) == OPENING + RECORD * counted
    else:
        complete = check_complete(data, counted)
        records = counted if complete else records
    torn = not complete and not (exact and len(data) % BLOCK == 0)
    lost = 0 if complete else max(0, counted - records)
    return int(torn), lost, 0, f"{len(data)} bytes, {records} of {counted} readings"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--logger", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True, help="the folder compiled into the logger")
    parser.add_argument("--runs", type=int, default=24)
    parser.add_argument("--seed", type=int, default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else int(time.time())
    rng = random.Random(seed)
    print(f"seed {seed}, {args.runs} runs")
    totals = {m: [0, 0, 0, 0, 0] for m in MOMENTS}  # runs, incomplete, lost, held, max held
    for number in range(args.runs):
        moment = MOMENTS[number % len(MOMENTS)]
        torn, lost, held, what = one_run(args, moment, rng)
        entry = totals[moment]
        entry[0] += 1
        entry[1] += torn
        entry[2] += lost
        entry[3] += held
        entry[4] = max(entry[4], held)
        print(f"run {number + 1:3} {moment:8} {what}"
              f"{'  INCOMPLETE BLOCK' if torn else ''}{f'  LOST {lost}' if lost else ''}")
    print(f"{'moment':8} {'runs':>5} {'incomplete blocks':>18} {'lost counted':>13} "
          f"{'held in buffer (design), max':>30}")
    for moment, (runs, torn, lost, _, most) in totals.items():
        print(f"{moment:8} {runs:5} {torn:18} {lost:13} {most:30}")
    all_runs = sum(t[0] for t in totals.values())
    torn = sum(t[1] for t in totals.values())
    lost = sum(t[2] for t in totals.values())
    print(f"{'all':8} {all_runs:5} {torn:18} {lost:13}")
    return 1 if torn or lost else 0


if __name__ == "__main__":
    sys.exit(main())

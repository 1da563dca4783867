#!/usr/bin/env python3
"""Benchmarks of the whole logger against meter-sim. Prints figures; asserts nothing.

The logger runs with its standard input and output on pipes: keys are written to the one,
and every byte of drawing read from the other is counted, as a terminal would receive it.
CPU time comes from /proc (while it runs) and from wait4 (at its end), wall time from the
monotonic clock, peak resident memory from wait4.
"""
import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

TICKS = os.sysconf("SC_CLK_TCK")


class Run:
    """One logger process and the simulator it talks to."""

    def __init__(self, args, sim_options):
        self.rig = Path(args.rig)
        shutil.rmtree(self.rig, ignore_errors=True)
        (self.rig / "driveA").mkdir(parents=True)
        self.count_file = self.rig / "requests"
        self.sim = subprocess.Popen(
            [args.sim, "--link", str(self.rig / "com1"), "--count-file", str(self.count_file)]
            + sim_options, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (self.rig / "com1").exists(), 10, "the simulator's line")
        self.started = time.monotonic()
        self.logger = subprocess.Popen([args.logger], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.output_bytes = 0
        self.first_screen_at = None
        self.output = bytearray()
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()

    def _read_output(self):
        while True:
            chunk = os.read(self.logger.stdout.fileno(), 65536)
            if not chunk:
                return
            self.output_bytes += len(chunk)
            if self.first_screen_at is None:
                self.output += chunk
                if b"select your COM port" in self.output:
                    self.first_screen_at = time.monotonic()

    def type(self, keys):
        self.logger.stdin.write(keys.encode())
        self.logger.stdin.flush()

    def start_readings(self):
        """Port 1 at the prompt; returns once the readings run."""
        wait_for(lambda: self.first_screen_at is not None, 10, "the checklist")
        self.type("1")
        wait_for(lambda: self.requests() >= 3, 30, "the readings")

    def quit(self):
        """Q, then Enter at the shutdown prompt; returns the logger's rusage."""
        self.type("q")
        time.sleep(0.5)
        self.type("\r")
        return self.finish()

    def requests(self):
        try:
            return int(self.count_file.read_text().strip() or 0)
        except (OSError, ValueError):
            return 0

    def cpu_seconds(self):
        # schedstat counts nanoseconds on the CPU; stat only clock ticks (10 ms).
        schedstat = Path(f"/proc/{self.logger.pid}/schedstat")
        if schedstat.exists():
            return int(schedstat.read_text().split()[0]) / 1e9
        fields = Path(f"/proc/{self.logger.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS

    def peak_resident_mib(self):
        status = Path(f"/proc/{self.logger.pid}/status").read_text()
        return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) / 1024

    def finish(self):
        _, status, usage = os.wait4(self.logger.pid, 0)
        self.logger.returncode = os.waitstatus_to_exitcode(status)
        self.ended = time.monotonic()
        self.reader.join(5)
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(10)
        return usage


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            sys.exit(f"gave up waiting for {what}")
        time.sleep(0.005)


def full_run(args, readings):
    """Unpaced: `readings` readings (8000 ends by the limit), then Enter."""
    run = Run(args, ["--baud", "0"])
    wait_for(lambda: run.first_screen_at is not None, 10, "the checklist")
    run.type("1")
    wait_for(lambda: run.requests() >= 2, 30, "the first reading")
    marks = {}
    for mark in (1000, 7000):
        if readings >= mark:
            wait_for(lambda m=mark: run.requests() >= m + 1, 120, f"reading {mark}")
            marks[mark] = (run.output_bytes, time.monotonic())
    wait_for(lambda: run.requests() >= readings + 1, 300, f"reading {readings}")
    time.sleep(0.1)
    run.peak = run.peak_resident_mib()
    if readings < 8000:
        run.type("q")
    time.sleep(0.3)
    run.type("\r")
    usage = run.finish()
    cpu = usage.ru_utime + usage.ru_stime
    return run, usage, cpu, marks


def bench_full(args):
    run, usage, cpu, marks = full_run(args, 8000)
    size = (Path(args.rig) / "driveA" / "DMM.PRN").stat().st_size
    wall = run.ended - run.started
    steady = (marks[7000][0] - marks[1000][0]) / 6000
    print(f"full run, 8000 readings unpaced: exit {run.logger.returncode}, DMM.PRN {size} bytes")
    print(f"  wall {wall:.2f} s (3 s of it the settle wait), CPU {cpu:.3f} s"
          f" = {cpu / 8000 * 1e6:.1f} us per reading")
    print(f"  terminal output {run.output_bytes} bytes = {run.output_bytes / 8000:.1f} per reading;"
          f" steady state {steady:.1f} bytes per reading")
    print(f"  user {usage.ru_utime:.3f} s, system {usage.ru_stime:.3f} s")
    print(f"  peak resident memory after 8000 readings: {run.peak:.2f} MiB")
    short, _, _, _ = full_run(args, 10)
    print(f"  peak resident memory after 10 readings:   {short.peak:.2f} MiB")


def bench_paced(args):
    run = Run(args, ["--baud", "1200"])
    run.start_readings()
    start_count, start_cpu, start = run.requests(), run.cpu_seconds(), time.monotonic()
    time.sleep(args.seconds)
    count, cpu, now = run.requests(), run.cpu_seconds(), time.monotonic()
    run.quit()
    rate = (count - start_count) / (now - start)
    readings = count - start_count
    print(f"paced at 1200 bit/s for {now - start:.1f} s: {readings} readings,"
          f" {rate:.3f} per second = {rate / 7.5 * 100:.1f}% of the line's 7.5 per second")
    print(f"  CPU {cpu - start_cpu:.3f} s = {(cpu - start_cpu) / max(readings, 1) * 1e3:.3f} ms"
          " per reading")


def bench_idle(args):
    run = Run(args, ["--baud", "1200", "--silent-after", "1"])
    wait_for(lambda: run.first_screen_at is not None, 10, "the checklist")
    print(f"start to checklist on screen: {(run.first_screen_at - run.started) * 1e3:.1f} ms")
    before = run.cpu_seconds()
    time.sleep(10)
    print(f"CPU during 10 s at the port prompt: {run.cpu_seconds() - before:.4f} s")
    run.type("1")
    wait_for(lambda: run.requests() >= 1, 10, "the meter check")
    time.sleep(0.2)
    before = run.cpu_seconds()
    time.sleep(2.0)
    print(f"CPU during 2 s of the settle wait: {run.cpu_seconds() - before:.4f} s")
    time.sleep(1.5)
    before = run.cpu_seconds()
    time.sleep(8.0)
    print(f"CPU during 8 s of waiting for a silent meter: {run.cpu_seconds() - before:.4f} s")
    run.logger.send_signal(signal.SIGTERM)
    run.finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--logger", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True, help="the folder compiled into the logger")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the paced run")
    parser.add_argument("which", nargs="*", default=["idle", "full", "paced"])
    args = parser.parse_args()
    for which in args.which:
        {"idle": bench_idle, "full": bench_full, "paced": bench_paced}[which](args)


if __name__ == "__main__":
    main()

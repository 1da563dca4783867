#!/usr/bin/env python3
"""Benchmarks of the dmmprn program itself. Prints figures; asserts nothing.

- plot: `dmmprn --plot` of a log of 8000 readings, start to end of the process, with its
  CPU time and peak resident memory (from wait4, through run_measured).
- follow: `dmmprn --follow --plot` on a pseudo-terminal of 80x24 beside the logger on a
  paced meter (meter-sim at 1200 bit/s): its CPU while it waits for a log that is not there
  yet, and over the paced run (from /proc), and its peak resident memory (VmHWM) after the
  run; the logger's closing line then ends it.
- stream: `dmmprn --follow --csv -` beside the same paced run: its CPU over the run, and the
  rows it streamed.
- delay: `dmmprn --follow --csv -` on a log the benchmark writes itself a block of 512 bytes
  at a time: the delay from a block's write returning to its rows read from standard output.
- bytewise: `dmmprn --follow --summary` (off a terminal: only the final summary) on a log
  written a byte at a time: its CPU over the writing, which grows with the log when every
  change reads the whole log again.
"""
import argparse
import fcntl
import os
import re
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "logger"))
from bench_logger import Run  # noqa: E402


def log_of(readings):
    """A complete log of `readings` readings of a slow sawtooth in volts."""
    data = bytearray(b" " * 14 + b"03-01-2000" + b" " * 4 + b"09:00:00" + b" " * 6 + b"\r" + b" " * 14)
    for number in range(1, readings + 1):
        item = b" %d " % number
        reply = b"DC %6.3f   V\r" % ((number % 2000) / 1000 - 1)
        data += item + b" " * (14 - len(item)) + reply + b" " * 14
    data += b"\r" + b" " * 14 + b"MAXIMUM LOOP VALUE REACHED  "
    data += b"\r" + b" " * 14 + b"03-01-2000" + b" " * 4 + b"10:00:00\r\n"
    return bytes(data)


def process_cpu(pid):
    return int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9


def bench_plot(args):
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(log_of(8000))
        walls, cpus, peaks = [], [], []
        for _ in range(args.rounds):
            result = subprocess.run([args.measure, args.viewer, "--plot", "--size", "80x24",
                                     str(log)], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE, check=True)
            wall, cpu, peak, status = result.stderr.split()
            if int(status) != 0:
                sys.exit("dmmprn --plot failed")
            walls.append(float(wall))
            cpus.append(float(cpu))
            peaks.append(int(peak) / 1024)
    print(f"dmmprn --plot of 8000 readings at 80x24, the whole process: median"
          f" {statistics.median(walls):.1f} ms wall, {statistics.median(cpus):.1f} ms CPU,"
          f" best {min(walls):.1f} ms wall over {args.rounds} runs;"
          f" peak resident memory {max(peaks):.2f} MiB")


class Viewer:
    """dmmprn --follow --plot with its output on a pseudo-terminal that is read and dropped."""

    def __init__(self, program, log):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
        self.process = subprocess.Popen([program, "--follow", "--plot", str(log)],
                                        stdin=subprocess.DEVNULL, stdout=slave,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(slave)
        self.master = master
        self.output_bytes = 0
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.output_bytes += len(chunk)

    def cpu(self):
        return process_cpu(self.process.pid)

    def peak_resident_mib(self):
        status = Path(f"/proc/{self.process.pid}/status").read_text()
        return int(re.search(r"VmHWM:\s+(\d+) kB", status).group(1)) / 1024

    def finish(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            pid, status, usage = os.wait4(self.process.pid, os.WNOHANG)
            if pid != 0:
                self.process.returncode = os.waitstatus_to_exitcode(status)
                os.close(self.master)
                return usage
            time.sleep(0.05)
        self.process.send_signal(signal.SIGINT)
        _, status, usage = os.wait4(self.process.pid, 0)
        self.process.returncode = os.waitstatus_to_exitcode(status)
        os.close(self.master)
        return usage


def bench_follow(args):
    rig = Path(args.rig)
    log = rig / "driveA" / "DMM.PRN"
    run_args = argparse.Namespace(rig=args.rig, sim=args.sim, logger=args.logger)
    run = Run(run_args, ["--baud", "1200"])
    viewer = Viewer(args.viewer, log)
    time.sleep(1.0)
    before = viewer.cpu()
    time.sleep(5.0)
    waiting = viewer.cpu() - before
    run.start_readings()
    start_count, start_cpu, start = run.requests(), viewer.cpu(), time.monotonic()
    time.sleep(args.seconds)
    count, cpu, now = run.requests(), viewer.cpu(), time.monotonic()
    peak = viewer.peak_resident_mib()
    run.quit()
    viewer.finish(10)
    readings = count - start_count
    print(f"dmmprn --follow --plot at 80x24 beside a run paced at 1200 bit/s:"
          f" exit {viewer.process.returncode} at the run's end")
    print(f"  CPU while waiting 5 s for the log to be there: {waiting:.4f} s")
    print(f"  CPU over {now - start:.1f} s of the run ({readings} readings,"
          f" {readings // 12} blocks): {cpu - start_cpu:.4f} s")
    print(f"  terminal output {viewer.output_bytes} bytes; peak resident memory"
          f" {peak:.2f} MiB")


def bench_stream(args):
    rig = Path(args.rig)
    log = rig / "driveA" / "DMM.PRN"
    run_args = argparse.Namespace(rig=args.rig, sim=args.sim, logger=args.logger)
    run = Run(run_args, ["--baud", "1200"])
    viewer = subprocess.Popen([args.viewer, "--follow", "--csv", "-", str(log)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    rows = []
    reader = threading.Thread(target=lambda: rows.extend(viewer.stdout), daemon=True)
    reader.start()
    time.sleep(1.0)
    run.start_readings()
    start_count, start_cpu, start = run.requests(), process_cpu(viewer.pid), time.monotonic()
    time.sleep(args.seconds)
    count, cpu, now = run.requests(), process_cpu(viewer.pid), time.monotonic()
    run.quit()
    try:
        status = viewer.wait(timeout=10)
    except subprocess.TimeoutExpired:
        viewer.kill()
        status = viewer.wait()
    reader.join(5)
    readings = count - start_count
    print(f"dmmprn --follow --csv - beside a run paced at 1200 bit/s: exit {status} at the"
          f" run's end, {len(rows) - 1} rows")
    print(f"  CPU over {now - start:.1f} s of the run ({readings} readings,"
          f" {readings // 12} blocks): {cpu - start_cpu:.4f} s")


def bench_delay(args):
    blocks = 60
    data = log_of(blocks * 12)
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(b"")
        viewer = subprocess.Popen([args.viewer, "--follow", "--csv", "-", str(log)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        seen = []  # (time, rows so far)
        def read():
            total = 0
            for line in viewer.stdout:
                total += 1
                seen.append((time.monotonic(), total))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        time.sleep(0.5)
        delays = []
        with open(log, "ab", buffering=0) as file:
            for index in range(0, len(data), 512):
                rows_before = len(seen)
                file.write(data[index:index + 512])
                written = time.monotonic()
                deadline = written + 2.0
                while len(seen) == rows_before and time.monotonic() < deadline:
                    time.sleep(0.0002)
                if len(seen) > rows_before:
                    delays.append(seen[rows_before][0] - written)
                time.sleep(0.1)
        viewer.wait(timeout=10)
    delays.sort()
    print(f"dmmprn --follow --csv -, a block of 512 bytes every 0.1 s ({len(delays)} blocks"
          f" that held whole records): delay from the write to its first row on stdout:"
          f" median {statistics.median(delays) * 1000:.2f} ms,"
          f" 95th {delays[int(len(delays) * 0.95) - 1] * 1000:.2f} ms,"
          f" max {delays[-1] * 1000:.2f} ms")


def bench_bytewise(args):
    data = log_of(args.bytewise_readings)
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(b"")
        viewer = subprocess.Popen([args.viewer, "--follow", "--summary", str(log)],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        start, start_cpu = time.monotonic(), process_cpu(viewer.pid)
        with open(log, "ab", buffering=0) as file:
            for index in range(len(data) - 1):
                file.write(data[index:index + 1])
                if index % 4 == 0:
                    time.sleep(0.0005)
            cpu, now = process_cpu(viewer.pid), time.monotonic()
            file.write(data[-1:])
        viewer.wait(timeout=60)
    print(f"dmmprn --follow --summary on a log of {args.bytewise_readings} readings"
          f" ({len(data)} bytes) written a byte at a time: CPU {cpu - start_cpu:.3f} s over"
          f" {now - start:.1f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--viewer", required=True, help="the dmmprn program")
    parser.add_argument("--measure", required=True, help="the run_measured program")
    parser.add_argument("--logger", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True, help="the folder compiled into the logger")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the paced run")
    parser.add_argument("--rounds", type=int, default=20, help="runs of --plot")
    parser.add_argument("--bytewise-readings", type=int, default=400,
                        help="readings of the log written a byte at a time")
    parser.add_argument("which", nargs="*",
                        default=["plot", "follow", "stream", "delay", "bytewise"])
    args = parser.parse_args()
    for which in args.which:
        {"plot": bench_plot, "follow": bench_follow, "stream": bench_stream,
         "delay": bench_delay, "bytewise": bench_bytewise}[which](args)


if __name__ == "__main__":
    main()

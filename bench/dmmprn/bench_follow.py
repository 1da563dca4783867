#!/usr/bin/env python3
"""Benchmarks of the dmmprn program itself. Prints figures; asserts nothing.

- plot: `dmmprn --plot` of a log of 8000 readings, start to end of the process, with its
  CPU time and peak resident memory (from wait4, through run_measured).
- follow: `dmmprn --follow --plot` on a pseudo-terminal of 80x24 beside the logger on a
  paced meter (meter-sim at 1200 bit/s): its CPU while it waits for a log that is not there
  yet, and over the paced run (from /proc), and its peak resident memory (VmHWM) after the
  run; the logger's closing line then ends it.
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


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--viewer", required=True, help="the dmmprn program")
    parser.add_argument("--measure", required=True, help="the run_measured program")
    parser.add_argument("--logger", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True, help="the folder compiled into the logger")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the paced run")
    parser.add_argument("--rounds", type=int, default=20, help="runs of --plot")
    parser.add_argument("which", nargs="*", default=["plot", "follow"])
    args = parser.parse_args()
    for which in args.which:
        {"plot": bench_plot, "follow": bench_follow}[which](args)


if __name__ == "__main__":
    main()

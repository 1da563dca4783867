#!/usr/bin/env python3
"""Benchmarks of the whole logger against meter-sim. Prints figures; asserts nothing.

The logger runs with its standard input and output on pipes: keys are written to the one,
and every byte of drawing read from the other is counted, as a terminal would receive it.
CPU time comes from /proc (while it runs) and from wait4 (at its end), wall time from the
monotonic clock, peak resident memory from wait4.

The comparison ("compare") runs the whole logger and the floor (floor_reader, a bare
request/read loop in C with no screen and no log) against the same simulator, paced at
1200 bit/s and unpaced. Rate, CPU (/proc/PID/schedstat, split into user and system by
/proc/PID/stat), wake-ups (voluntary context switches, /proc/PID/status), terminal bytes and
the gaps between frames are taken over a window of steady readings. System calls, terminal
writes and data syncs are counted in the kernel (tracepoints, `perf stat`) over whole runs,
a long one less one of 10 readings, so that the start and the end cancel out.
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

    def __init__(self, args, sim_options, wrapper=(), logger=None):
        self.rig = Path(args.rig)
        shutil.rmtree(self.rig, ignore_errors=True)
        (self.rig / "driveA").mkdir(parents=True)
        self.count_file = self.rig / "requests"
        self.sim = subprocess.Popen(
            [args.sim, "--link", str(self.rig / "com1"), "--count-file", str(self.count_file)]
            + sim_options, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (self.rig / "com1").exists(), 10, "the simulator's line")
        self.started = time.monotonic()
        self.logger = subprocess.Popen(list(wrapper) + [logger or args.logger],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL)
        self.output_bytes = 0
        self.first_screen_at = None
        self.output = bytearray()
        self.chunk_times = []
        self.reader = threading.Thread(target=self._read_output, daemon=True)
        self.reader.start()

    def _read_output(self):
        while True:
            chunk = os.read(self.logger.stdout.fileno(), 65536)
            if not chunk:
                return
            self.output_bytes += len(chunk)
            self.chunk_times.append(time.monotonic())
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


# --- the comparison with the floor ------------------------------------------------------

LINE_RATE = 7.5  # readings per second at 1200 bit/s: 16 characters of 10 bits each
SHORT_RUN = 10  # readings of the run that the counted runs are reduced by


def perf_events(display_fds=(1,)):
    """The counted events: every system call, writes to the display, data syncs."""
    display = " || ".join(f"fd == {fd}" for fd in display_fds)
    return ["-e", "raw_syscalls:sys_enter", "-e", "syscalls:sys_enter_write",
            "--filter", display, "-e", "syscalls:sys_enter_fdatasync"]


def perf_usable():
    try:
        probe = subprocess.run(["perf", "stat", "-x,", *perf_events(), "--", "true"],
                               capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return probe.returncode == 0 and "raw_syscalls:sys_enter" in probe.stderr


def perf_counts(path):
    """System calls, terminal writes and data syncs from a `perf stat -x,` output file."""
    counts = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].strip().isdigit():
            counts[fields[2]] = int(fields[0])
    return (counts.get("raw_syscalls:sys_enter", 0), counts.get("syscalls:sys_enter_write", 0),
            counts.get("syscalls:sys_enter_fdatasync", 0))


def only_child(pid):
    children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    return int(children[0]) if children else pid


def display_descriptors(pid):
    """Standard output and every other descriptor of the same pipe (the terminal layer
    writes through one of its own)."""
    target = os.readlink(f"/proc/{pid}/fd/1")
    found = []
    for entry in Path(f"/proc/{pid}/fd").iterdir():
        try:
            if os.readlink(entry) == target:
                found.append(int(entry.name))
        except OSError:
            continue
    return sorted(found)


class Snapshot:
    """A process's counters at one moment, all from /proc."""

    def __init__(self, pid, requests, output_bytes, chunks):
        self.at = time.monotonic()
        self.requests = requests
        self.output_bytes = output_bytes
        self.chunks = chunks
        # schedstat: nanoseconds on the CPU; stat: user and system in clock ticks (the kernel
        # splits its precise total by these samples).
        self.cpu = int(Path(f"/proc/{pid}/schedstat").read_text().split()[0]) / 1e9
        fields = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        self.user_ticks, self.system_ticks = int(fields[11]), int(fields[12])
        status = Path(f"/proc/{pid}/status").read_text()
        self.wakeups = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", status).group(1))


class Figures:
    """Per reading, over a window of steady readings; the counts from the counted runs."""

    def __init__(self, first, last, chunk_times, paced):
        n = last.requests - first.requests
        self.paced = paced
        self.readings = n
        self.rate = n / (last.at - first.at)
        self.cpu = (last.cpu - first.cpu) / n
        ticks = (last.user_ticks - first.user_ticks) + (last.system_ticks - first.system_ticks)
        user_share = (last.user_ticks - first.user_ticks) / ticks if ticks else 0.0
        self.user, self.system = self.cpu * user_share, self.cpu * (1 - user_share)
        self.wakeups = (last.wakeups - first.wakeups) / n
        self.terminal_bytes = (last.output_bytes - first.output_bytes) / n
        times = chunk_times[first.chunks:last.chunks]
        gaps = [b - a for a, b in zip(times, times[1:])]
        self.largest_gap = max(gaps) if gaps else None
        self.syscalls = self.terminal_writes = self.syncs_per_second = None

    def add_counts(self, long, short):
        (calls, writes, syncs), readings, seconds = long
        (short_calls, short_writes, short_syncs), short_readings, short_seconds = short
        n = readings - short_readings
        self.syscalls = (calls - short_calls) / n
        self.terminal_writes = (writes - short_writes) / n
        # Over the counted runs' own reading time: perf may slow or speed them.
        self.syncs_per_second = (syncs - short_syncs) / max(seconds - short_seconds, 1e-9)


def window_marks(paced, readings):
    return (3, readings - 2) if paced else (1000, 7000)


def logger_window(args, baud, readings, logger):
    """A logger run of `readings` readings, measured between the window's marks."""
    run = Run(args, ["--baud", str(baud)], (), logger)
    wait_for(lambda: run.first_screen_at is not None, 20, "the checklist")
    args.display_fds[logger] = display_descriptors(run.logger.pid)
    run.type("1")
    begin, end = window_marks(baud != 0, readings)
    snap = lambda: Snapshot(run.logger.pid, run.requests() - 1, run.output_bytes,
                            len(run.chunk_times))
    wait_for(lambda: run.requests() >= begin + 1, 60, f"reading {begin}")
    first = snap()
    wait_for(lambda: run.requests() >= end + 1, 900, f"reading {end}")
    last = snap()
    end_logger_run(run, readings)
    return Figures(first, last, run.chunk_times, baud != 0)


def end_logger_run(run, readings):
    wait_for(lambda: run.requests() >= readings + 1, 900, f"reading {readings}")
    if readings < 8000:
        run.type("q")
    time.sleep(0.5)
    run.type("\r")
    run.finish()


def logger_counts(args, baud, readings, logger, perf_file):
    """System calls, terminal writes and syncs of a whole run under perf, and its readings."""
    display = display_descriptors_under_perf(args, perf_file, logger)
    run = Run(args, ["--baud", str(baud)],
              ["perf", "stat", "-x,", "-o", perf_file, *perf_events(display), "--"], logger)
    wait_for(lambda: run.first_screen_at is not None, 20, "the checklist")
    run.type("1")
    wait_for(lambda: run.requests() >= 2, 60, "the first reading")
    started = time.monotonic()
    wait_for(lambda: run.requests() >= readings + 1, 900, f"reading {readings}")
    seconds = time.monotonic() - started
    end_logger_run(run, readings)
    return perf_counts(perf_file), run.requests() - 1, seconds


def display_descriptors_under_perf(args, perf_file, logger):
    """Where the logger draws when perf runs it (perf hands it a descriptor of its own):
    found once, by a run that is ended at the checklist."""
    key = ("perf", logger)
    if key not in args.display_fds:
        run = Run(args, ["--baud", "0"], ["perf", "stat", "-x,", "-o", perf_file,
                                          *perf_events(), "--"], logger)
        wait_for(lambda: run.first_screen_at is not None, 20, "the checklist")
        child = only_child(run.logger.pid)
        args.display_fds[key] = display_descriptors(child)
        os.kill(child, signal.SIGTERM)
        run.logger.wait(10)
        run.sim.send_signal(signal.SIGTERM)
        run.sim.wait(10)
    return args.display_fds[key]


class FloorRun:
    """floor_reader and the simulator it talks to."""

    def __init__(self, args, baud, readings, wrapper=()):
        rig = Path(args.rig)
        shutil.rmtree(rig, ignore_errors=True)
        rig.mkdir(parents=True)
        self.count_file = rig / "requests"
        self.sim = subprocess.Popen([args.sim, "--link", str(rig / "com1"), "--count-file",
                                     str(self.count_file), "--baud", str(baud)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: (rig / "com1").exists(), 10, "the simulator's line")
        self.floor = subprocess.Popen(list(wrapper) + [args.floor, str(rig / "com1"),
                                                       str(readings)],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def requests(self):
        try:
            return int(self.count_file.read_text().strip() or 0)
        except (OSError, ValueError):
            return 0

    def finish(self):
        self.floor.wait(900)
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(10)


def floor_window(args, baud, readings):
    run = FloorRun(args, baud, readings)
    begin, end = window_marks(baud != 0, readings)
    snap = lambda: Snapshot(run.floor.pid, run.requests(), 0, 0)
    wait_for(lambda: run.requests() >= begin, 60, f"reading {begin}")
    first = snap()
    wait_for(lambda: run.requests() >= end, 900, f"reading {end}")
    last = snap()
    run.finish()
    return Figures(first, last, [], baud != 0)


def floor_counts(args, baud, readings, perf_file):
    run = FloorRun(args, baud, readings,
                   ["perf", "stat", "-x,", "-o", perf_file, *perf_events(), "--"])
    started = time.monotonic()
    run.finish()
    return perf_counts(perf_file), readings, time.monotonic() - started


def measure(args, which, baud, readings, counted_readings, counted):
    if which == "floor":
        figures = floor_window(args, baud, readings)
    else:
        figures = logger_window(args, baud, readings, which)
    if counted:
        perf_file = str(Path(args.rig).parent / "perf-stat.txt")
        if which == "floor":
            count = lambda n: floor_counts(args, baud, n, perf_file)
        else:
            count = lambda n: logger_counts(args, baud, n, which, perf_file)
        figures.add_counts(count(counted_readings), count(SHORT_RUN))
    return figures


def bench_compare(args):
    counted = perf_usable()
    args.display_fds = {}
    paced_readings = max(int(args.seconds * LINE_RATE), 40)
    targets = [("logger", args.logger)] + ([("before", args.before)] if args.before else [])
    targets.append(("floor", "floor"))
    results = {}
    for label, which in targets:
        results[("paced", label)] = measure(args, which, 1200, paced_readings, 60, counted)
        results[("unpaced", label)] = measure(args, which, 0, 8000, 8000, counted)
    columns = [label for label, _ in targets]

    def row(name, figure, form):
        cells = []
        for pace in ("paced", "unpaced"):
            for column in columns:
                value = figure(results[(pace, column)])
                cells.append(f"{'-' if value is None else form.format(value):>10}")
        print(f"  {name:<34}" + "".join(cells))

    print("the whole logger and the floor (a bare request/read loop in C) against meter-sim:"
          f" readings {window_marks(True, paced_readings)} of {paced_readings} paced at"
          f" 1200 bit/s, readings {window_marks(False, 8000)} of 8000 unpaced")
    heading = "".join(f"{c:>10}" for c in columns)
    print(f"  {'':<34}{'paced':<{10 * len(columns)}}unpaced")
    print(f"  {'':<34}{heading}{heading}")
    row("readings per second", lambda r: r.rate, "{:.2f}")
    row("share of the line (7.5/s)", lambda r: r.rate / LINE_RATE if r.paced else None,
        "{:.4f}")
    row("CPU per reading, us", lambda r: r.cpu * 1e6, "{:.1f}")
    row("  user, us", lambda r: r.user * 1e6, "{:.1f}")
    row("  system, us", lambda r: r.system * 1e6, "{:.1f}")
    row("  against the floor", lambda r: r.cpu / results[("paced" if r.paced else "unpaced",
                                                           "floor")].cpu, "{:.2f}")
    row("wake-ups per reading", lambda r: r.wakeups, "{:.2f}")
    row("system calls per reading", lambda r: r.syscalls, "{:.2f}")
    row("terminal bytes per reading", lambda r: r.terminal_bytes, "{:.1f}")
    row("terminal writes per reading", lambda r: r.terminal_writes, "{:.3f}")
    row("data syncs per second", lambda r: r.syncs_per_second, "{:.2f}")
    row("largest gap between frames, ms",
        lambda r: None if r.largest_gap is None else r.largest_gap * 1e3, "{:.1f}")
    print("  (user and system: the kernel's split of the exact total by its clock-tick samples)")
    if not counted:
        print("  (system calls, terminal writes and syncs: perf cannot count tracepoints here)")

    paced, unpaced = results[("paced", "logger")], results[("unpaced", "logger")]
    paced_floor, unpaced_floor = results[("paced", "floor")], results[("unpaced", "floor")]
    goals = [
        ("paced: share of the line >= 0.99", paced.rate / LINE_RATE, 0.99, ">="),
        ("paced: wake-ups per reading <= 3", paced.wakeups, 3, "<="),
        ("paced: CPU per reading <= 1.5 x the floor's", paced.cpu / paced_floor.cpu, 1.5, "<="),
        ("unpaced: CPU per reading <= 1.25 x the floor's", unpaced.cpu / unpaced_floor.cpu,
         1.25, "<="),
        ("unpaced: largest gap between frames <= 20 ms",
         (unpaced.largest_gap or 0) * 1e3, 20, "<="),
        ("unpaced: terminal bytes per reading <= 64", unpaced.terminal_bytes, 64, "<="),
    ]
    for name, value, goal, sense in goals:
        met = value >= goal if sense == ">=" else value <= goal
        print(f"  goal {name}: {value:.4f} {'met' if met else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--logger", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--rig", required=True, help="the folder compiled into the logger")
    parser.add_argument("--floor", help="the floor_reader program, for compare")
    parser.add_argument("--before", help="an earlier logger binary built for the same rig,"
                                         " measured beside this one in compare")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the paced run")
    parser.add_argument("which", nargs="*", default=["idle", "full", "compare"])
    args = parser.parse_args()
    for which in args.which:
        {"idle": bench_idle, "full": bench_full, "paced": bench_paced,
         "compare": bench_compare}[which](args)


if __name__ == "__main__":
    main()

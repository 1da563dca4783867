#!/usr/bin/env python3
"""Benchmarks of the whole logger against meter-sim. Prints figures; asserts nothing.

The logger runs with its standard input and output on pipes: keys are written to the one,
and every byte of drawing read from the other is counted, as a terminal would receive it.
CPU time comes from /proc (while it runs) and from wait4 (at its end), wall time from the
monotonic clock, peak resident memory from wait4.

The comparison ("compare") runs the whole logger and the floor (floor_reader, a bare
request/read loop in C with no screen and no log) against the same simulator, paced at
1200 bit/s and unpaced. Each figure per reading is the difference between a long run and a
run of 10 readings, so that the start, the meter check, the settle wait and the end cancel
out: CPU (user and system, from wait4), wake-ups (voluntary context switches, from
/proc/PID/status), and, in a second pair of runs under `perf stat`, system calls, terminal
writes and data syncs (kernel tracepoints, counted in the kernel).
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
    wait_for(lambda: run.first_screen_at is not None, 10, "the checklist")
    run.type("1")
    wait_for(lambda: run.requests() >= 3, 30, "the readings")
    start_count, start_cpu, start = run.requests(), run.cpu_seconds(), time.monotonic()
    time.sleep(args.seconds)
    count, cpu, now = run.requests(), run.cpu_seconds(), time.monotonic()
    run.type("q")
    time.sleep(0.5)
    run.type("\r")
    run.finish()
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

def perf_events(display_fds=(1,)):
    """The counted events: every system call, writes to the display, data syncs."""
    display = " || ".join(f"fd == {fd}" for fd in display_fds)
    return ["-e", "raw_syscalls:sys_enter", "-e", "syscalls:sys_enter_write",
            "--filter", display, "-e", "syscalls:sys_enter_fdatasync"]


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
LINE_RATE = 7.5  # readings per second at 1200 bit/s: 16 characters of 10 bits each


def perf_usable():
    try:
        probe = subprocess.run(["perf", "stat", "-x,", *perf_events(), "--", "true"],
                               capture_output=True, text=True, timeout=30)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return probe.returncode == 0 and "raw_syscalls:sys_enter" in probe.stderr


def perf_counts(path):
    """system calls, terminal writes, data syncs from a `perf stat -x,` output file."""
    counts = {}
    for line in Path(path).read_text().splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[0].strip().isdigit():
            counts[fields[2]] = int(fields[0])
    return (counts.get("raw_syscalls:sys_enter", 0), counts.get("syscalls:sys_enter_write", 0),
            counts.get("syscalls:sys_enter_fdatasync", 0))


def voluntary_switches(pid):
    status = Path(f"/proc/{pid}/status").read_text()
    return int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", status).group(1))


def only_child(pid):
    children = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
    return int(children[0]) if children else pid


class Sample:
    """What one run of `readings` readings cost, whole (start and end included)."""

    def __init__(self):
        self.readings = 0
        self.user = self.system = 0.0  # seconds
        self.wakeups = 0
        self.terminal_bytes = 0
        self.syscalls = self.terminal_writes = self.syncs = None
        self.reading_seconds = 0.0  # from the first reading to the last
        self.largest_gap = None  # between terminal writes, while the readings streamed
        self.paced = False


def display_descriptors_under_perf(args, perf_file, logger):
    """Where the logger writes its drawing when perf runs it (perf passes it a descriptor of
    its own): found once by a run that is ended at the checklist."""
    if logger not in args.display_fds:
        run = Run(args, ["--baud", "0"], ["perf", "stat", "-x,", "-o", perf_file,
                                          *perf_events(), "--"], logger)
        wait_for(lambda: run.first_screen_at is not None, 20, "the checklist")
        args.display_fds[logger] = display_descriptors(only_child(run.logger.pid))
        only = only_child(run.logger.pid)
        os.kill(only, signal.SIGTERM)
        run.logger.wait(10)
        run.sim.send_signal(signal.SIGTERM)
        run.sim.wait(10)
    return args.display_fds[logger]


def sample_logger(args, baud, readings, perf_file=None, logger=None):
    wrapper = ()
    if perf_file:
        display = display_descriptors_under_perf(args, perf_file, logger)
        wrapper = ["perf", "stat", "-x,", "-o", perf_file, *perf_events(display), "--"]
    run = Run(args, ["--baud", str(baud)], wrapper, logger)
    wait_for(lambda: run.first_screen_at is not None, 20, "the checklist")
    pid = only_child(run.logger.pid) if perf_file else run.logger.pid
    run.type("1")
    wait_for(lambda: run.requests() >= 2, 30, "the first reading")
    first_at, first_bytes = time.monotonic(), len(run.chunk_times)
    limit = 8000
    wait_for(lambda: run.requests() >= min(readings, limit) + 1, 600, f"reading {readings}")
    last_at, last_bytes = time.monotonic(), len(run.chunk_times)
    if readings < limit:
        run.type("q")
    time.sleep(0.5)
    sample = Sample()
    sample.paced = baud != 0
    sample.wakeups = voluntary_switches(pid)
    run.type("\r")
    usage = run.finish()
    sample.readings = run.requests() - 1
    if not perf_file:
        sample.user, sample.system = usage.ru_utime, usage.ru_stime
    else:
        sample.syscalls, sample.terminal_writes, sample.syncs = perf_counts(perf_file)
    sample.terminal_bytes = run.output_bytes
    sample.reading_seconds = last_at - first_at
    gaps = [b - a for a, b in zip(run.chunk_times[first_bytes:last_bytes],
                                  run.chunk_times[first_bytes + 1:last_bytes])]
    sample.largest_gap = max(gaps) if gaps else None
    return sample


def sample_floor(args, baud, readings, perf_file=None):
    rig = Path(args.rig)
    shutil.rmtree(rig, ignore_errors=True)
    rig.mkdir(parents=True)
    count_file = rig / "requests"
    sim = subprocess.Popen([args.sim, "--link", str(rig / "com1"), "--count-file",
                            str(count_file), "--baud", str(baud)],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: (rig / "com1").exists(), 10, "the simulator's line")
    wrapper = ["perf", "stat", "-x,", "-o", perf_file, *perf_events(), "--"] if perf_file else []
    started = time.monotonic()
    done = subprocess.run(wrapper + [args.floor, str(rig / "com1"), str(readings)],
                          capture_output=True, text=True, timeout=600, check=True)
    ended = time.monotonic()
    sim.send_signal(signal.SIGTERM)
    sim.wait(10)
    figures = dict(item.split("=") for item in done.stdout.split())
    sample = Sample()
    sample.paced = baud != 0
    sample.readings = int(figures["readings"])
    sample.user = int(figures["user_us"]) / 1e6
    sample.system = int(figures["system_us"]) / 1e6
    sample.wakeups = int(figures["wakeups"])
    sample.reading_seconds = ended - started
    if perf_file:
        sample.syscalls, sample.terminal_writes, sample.syncs = perf_counts(perf_file)
    return sample


class PerReading:
    """The difference of a long and a short run, per reading."""

    def __init__(self, long, short, long_counted, short_counted):
        n = long.readings - short.readings
        self.readings = n
        self.paced = long.paced
        self.rate = n / max(long.reading_seconds - short.reading_seconds, 1e-9)
        self.user = (long.user - short.user) / n
        self.system = (long.system - short.system) / n
        self.cpu = self.user + self.system
        self.wakeups = (long.wakeups - short.wakeups) / n
        self.terminal_bytes = (long.terminal_bytes - short.terminal_bytes) / n
        self.largest_gap = long.largest_gap
        self.syscalls = self.terminal_writes = self.syncs_per_second = None
        if long_counted and short_counted:
            m = long_counted.readings - short_counted.readings
            self.syscalls = (long_counted.syscalls - short_counted.syscalls) / m
            self.terminal_writes = (long_counted.terminal_writes
                                    - short_counted.terminal_writes) / m
            syncs = long_counted.syncs - short_counted.syncs
            self.syncs_per_second = syncs / m * self.rate


def measure(args, which, baud, readings, counted, logger=None):
    short_readings = 10
    if which == "floor":
        take = lambda n, perf=None: sample_floor(args, baud, n, perf)
    else:
        take = lambda n, perf=None: sample_logger(args, baud, n, perf, logger)
    long, short = take(readings), take(short_readings)
    long_counted = short_counted = None
    if counted:
        perf_file = str(Path(args.rig).parent / "perf-stat.txt")
        long_counted = take(readings, perf_file)
        short_counted = take(short_readings, perf_file)
    return PerReading(long, short, long_counted, short_counted)


def bench_compare(args):
    counted = perf_usable()
    args.display_fds = {}
    paced_readings = max(int(args.seconds * LINE_RATE), 40)
    results = {}
    for label, logger in (("logger", None), ("before", args.before)):
        if logger is None and label == "before":
            continue
        results[("paced", label)] = measure(args, label, 1200, paced_readings, counted, logger)
        results[("unpaced", label)] = measure(args, label, 0, 8000, counted, logger)
    results[("paced", "floor")] = measure(args, "floor", 1200, paced_readings, counted)
    results[("unpaced", "floor")] = measure(args, "floor", 0, 8000, counted)
    columns = [c for c in ("logger", "before", "floor") if ("paced", c) in results]

    def row(name, figure, form):
        cells = []
        for pace in ("paced", "unpaced"):
            for column in columns:
                value = figure(results[(pace, column)])
                cells.append(f"{'-' if value is None else form.format(value):>10}")
        print(f"  {name:<34}" + "".join(cells))

    print(f"the whole logger and the floor against meter-sim, {paced_readings} readings paced"
          " at 1200 bit/s and 8000 unpaced, each less a run of 10")
    heading = "".join(f"{c:>10}" for c in columns)
    print(f"  {'':<34}{'paced':<{10 * len(columns)}}{'unpaced'}")
    print(f"  {'':<34}{heading}{heading}")
    row("readings per second", lambda r: r.rate, "{:.2f}")
    row("share of the line (7.5/s)", lambda r: r.rate / LINE_RATE if r.paced else None,
        "{:.3f}")
    row("CPU per reading, us", lambda r: r.cpu * 1e6, "{:.1f}")
    row("  user, us", lambda r: r.user * 1e6, "{:.1f}")
    row("  system, us", lambda r: r.system * 1e6, "{:.1f}")
    row("wake-ups per reading", lambda r: r.wakeups, "{:.2f}")
    row("system calls per reading", lambda r: r.syscalls, "{:.2f}")
    row("terminal bytes per reading", lambda r: r.terminal_bytes, "{:.1f}")
    row("terminal writes per reading", lambda r: r.terminal_writes, "{:.3f}")
    row("data syncs per second", lambda r: r.syncs_per_second, "{:.2f}")
    row("largest gap between frames, ms", lambda r: None if r.largest_gap is None
        else r.largest_gap * 1e3, "{:.1f}")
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
        print(f"  goal {name}: {value:.3f} {'met' if met else 'MISSED'}")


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

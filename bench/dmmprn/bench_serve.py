#!/usr/bin/env python3
"""Benchmarks of dmmprn --serve. Prints figures; asserts nothing.

- delay: a log the benchmark writes itself, a block of 512 bytes every 0.25 s, followed by
  `dmmprn --serve` with 1 and then 20 pages open in a headless chromium (each page kept as a
  foreground page would be: no timer throttling): the delay from a block's write returning to
  its count shown on each page (a MutationObserver stamps every change of the count).
  Beside it, `dmmprn --follow --csv -` on the same log: the CPU of each per reading.
- paint: a page opened on a finished log of 8000 readings: its first contentful paint, and
  the time until its chart holds all 8000 readings.
- memory: the server's resident memory with no client, and with 200 connections to /events
  open at once (the server takes 100; the rest wait to be accepted).
"""
import argparse
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "dmmprn"))
import devtools  # noqa: E402
from serve_client import Served, wait_until  # noqa: E402
from bench_follow import log_of, process_cpu  # noqa: E402

BLOCK = 512
OBSERVE = """(() => {
    window.countChanges = [];
    const count = document.getElementById('count');
    new MutationObserver(() => window.countChanges.push(
        [performance.timeOrigin + performance.now(), Number(count.textContent)]))
        .observe(count, {childList: true, characterData: true, subtree: true});
    return true;
})()"""
FOREGROUND = ["--disable-background-timer-throttling", "--disable-renderer-backgrounding",
              "--disable-backgrounding-occluded-windows"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def resident_kib(pid, field="VmRSS"):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


class Pages:
    def __init__(self, browser, served, count):
        self.pages = []
        for _ in range(count):
            # A context each: one browser holds at most 6 connections to a server, and each
            # page keeps one open for its stream.
            page = browser.new_page(own_context=True)
            page.call("Runtime.enable")
            page.call("Page.navigate", url=f"http://127.0.0.1:{served.port}/")
            self.pages.append(page)
        for page in self.pages:
            wait_until(lambda: page.evaluate("document.readyState") == "complete" and
                       page.evaluate("typeof Dygraph") == "function", "the page loaded")
            wait_until(lambda: page.evaluate(
                "document.getElementById('connection').textContent") == "live",
                "the page's stream")
            page.evaluate(OBSERVE)

    def changes(self):
        return [page.evaluate("window.countChanges") for page in self.pages]

    def close(self):
        for page in self.pages:
            page.close()


def readings_in(data):
    """The readings whose records are whole in the first `len(data)` bytes of log_of()."""
    count, at = 0, 0
    while True:
        end = data.find(b"\r" + b" " * 14, at)
        if end < 0:
            return count
        at = end + 15
        count += 1


def bench_delay(args, browser, pages_open):
    readings = 12 * args.blocks
    data = log_of(readings)
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(data[:BLOCK])
        served = Served(args.viewer, log)
        stream = subprocess.Popen([args.viewer, "--follow", "--csv", "-", str(log)],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        drained = threading.Thread(target=lambda: [None for _ in stream.stdout], daemon=True)
        drained.start()
        pages = Pages(browser, served, pages_open)
        time.sleep(0.5)
        cpu_served, cpu_stream = process_cpu(served.process.pid), process_cpu(stream.pid)
        writes = []  # wall clock in ms after each write
        with open(log, "ab", buffering=0) as file:
            for index in range(BLOCK, len(data) - BLOCK, BLOCK):
                file.write(data[index:index + BLOCK])
                writes.append(time.time() * 1000)
                time.sleep(args.interval)
        time.sleep(1.0)
        cpu_served = process_cpu(served.process.pid) - cpu_served
        cpu_stream = process_cpu(stream.pid) - cpu_stream
        changes = pages.changes()
        pages.close()
        served.stop()
        stream.send_signal(signal.SIGINT)
        stream.wait(timeout=10)
    # Each block brings new readings: the first change of the count after its write shows
    # them.
    delays = []
    for page_changes in changes:
        for written_at, next_write in zip(writes, writes[1:] + [float("inf")]):
            shown = [at for at, _ in page_changes if written_at <= at < next_write]
            if shown:
                delays.append(shown[0] - written_at)
    shown_readings = max(count for _, count in changes[0]) - readings_in(data[:BLOCK])
    print(f"{pages_open} page(s), a block every {args.interval:.2f} s ({len(writes)} blocks):"
          f" block written to its count on the page: median {statistics.median(delays):.1f} ms,"
          f" 95th {percentile(delays, 0.95):.1f} ms, max {max(delays):.1f} ms"
          f" ({len(delays)} of {len(writes) * pages_open} seen)")
    print(f"  CPU per reading over {shown_readings} readings: --serve"
          f" {cpu_served / shown_readings * 1e6:.1f} us, --follow --csv -"
          f" {cpu_stream / shown_readings * 1e6:.1f} us (total {cpu_served:.3f} s and"
          f" {cpu_stream:.3f} s)")


def bench_paint(args, browser):
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(log_of(8000))
        served = Served(args.viewer, log)
        wait_until(lambda: b'"readings":8000' in served.get("/state")[2], "the whole log read")
        paints, wholes = [], []
        for _ in range(args.rounds):
            page = browser.new_page()
            page.call("Runtime.enable")
            page.call("Page.enable")
            started = time.time() * 1000
            page.call("Page.navigate", url=f"http://127.0.0.1:{served.port}/")
            wait_until(lambda: page.evaluate(
                "document.getElementById('chart').dataset.readings") == "8000",
                "the chart of 8000 readings", timeout=60)
            whole = time.time() * 1000 - started
            paint = page.evaluate(
                "(performance.getEntriesByName('first-contentful-paint')[0] || {}).startTime")
            paints.append(paint or float("nan"))
            wholes.append(whole)
            page.close()
        served.stop()
    print(f"a page on a log of 8000 readings: first contentful paint median"
          f" {statistics.median(paints):.0f} ms; the chart holding all 8000 readings median"
          f" {statistics.median(wholes):.0f} ms, best {min(wholes):.0f} ms"
          f" ({args.rounds} loads)")


def bench_memory(args):
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "DMM.PRN"
        log.write_bytes(log_of(8000))
        served = Served(args.viewer, log)
        wait_until(lambda: b'"readings":8000' in served.get("/state")[2], "the whole log read")
        alone = resident_kib(served.process.pid)
        clients = []
        for _ in range(200):
            client = socket.create_connection(("127.0.0.1", served.port))
            client.sendall(b"GET /events HTTP/1.0\r\n\r\n")
            clients.append(client)
        time.sleep(2.0)
        for client in clients:  # each reads what it was sent, as a page would
            client.setblocking(False)
            try:
                while client.recv(1 << 20):
                    pass
            except BlockingIOError:
                pass
        time.sleep(1.0)
        loaded = resident_kib(served.process.pid)
        peak = resident_kib(served.process.pid, "VmHWM")
        for client in clients:
            client.close()
        served.stop()
    print(f"resident memory of --serve on a log of 8000 readings: {alone / 1024:.1f} MiB"
          f" alone, {loaded / 1024:.1f} MiB with 200 connections to /events"
          f" (peak {peak / 1024:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--viewer", required=True)
    parser.add_argument("--blocks", type=int, default=60)
    parser.add_argument("--interval", type=float, default=0.25)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    program = devtools.find()
    bench_memory(args)
    if program is None:
        print("no browser: the page's figures are not measured")
        return
    browser = devtools.Browser(program, extra=FOREGROUND)
    try:
        bench_paint(args, browser)
        for pages in (1, 20):
            bench_delay(args, browser, pages)
    finally:
        browser.close()


if __name__ == "__main__":
    main()

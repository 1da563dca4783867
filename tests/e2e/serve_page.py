"""dmmprn --serve in a real browser: Debian's chromium, headless, driven through its DevTools
protocol, against the real logger in tmux on meter-sim.

The page must follow the log (its count and last reply within a second of a block reaching the
file), chart every value the log holds, show a hostile reply as text and run nothing of it,
let the CSV be downloaded as --csv writes it, zoom by dragging and show the value under the
pointer. A screenshot of the page at the end of the run is kept in DMM_E2E_OUTPUT.

Exits 77 (skipped) where no browser can be had.
"""
import csv
import io
import os
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "dmmprn"))

import devtools  # noqa: E402
from scenarios import (  # noqa: E402
    METER_REPLIES, READINGS_TIMEOUT, STOP_MESSAGE, STOP_REASON, Scenario)
from e2e_harness import expected_log, setting, wait_until  # noqa: E402
from serve_client import Served  # noqa: E402

# As a page would run it, were it taken for markup: an image that asks for /x.
HOSTILE = b"<img src=x>  \r"
REPLIES = METER_REPLIES + [HOSTILE]
FOLLOW_LIMIT = 1.0  # s from a block in the file to its readings on the page
BLOCKS_WATCHED = 4
# Nothing while the page is not there yet (navigation still under way).
STATUS_EXPRESSION = ("document.getElementById('count') === null ? null :"
                     " ({count: document.getElementById('count').textContent,"
                     " reply: document.getElementById('reply').textContent,"
                     " run: document.getElementById('run-state').textContent,"
                     " points: document.getElementById('chart').dataset.points,"
                     " readings: document.getElementById('chart').dataset.readings})")


def csv_of(viewer, log):
    return subprocess.run([viewer, "--csv", "-", str(log)], capture_output=True, check=True,
                          timeout=30).stdout


def rows_of(table):
    return list(csv.DictReader(io.StringIO(table.decode("ascii"), newline="")))


class ServePage(Scenario):
    def setUp(self):
        super().setUp()
        self.viewer = setting("DMM_E2E_VIEWER")
        self.output = Path(os.environ.get("DMM_E2E_OUTPUT", self.work))
        self.output.mkdir(parents=True, exist_ok=True)
        self.browser = devtools.Browser(devtools.find())
        self.addCleanup(self.browser.close)

    def open_page(self, served):
        page = self.browser.new_page()
        self.addCleanup(page.close)
        for domain in ["Page", "Runtime", "Network", "Log"]:
            page.call(f"{domain}.enable")
        address = f"http://127.0.0.1:{served.port}/"
        page.call("Page.navigate", url=address)
        wait_until(lambda: page.evaluate("location.href") == address and
                   page.evaluate("document.readyState") == "complete", "the page loaded")
        return page

    def status(self, page):
        return page.evaluate(STATUS_EXPRESSION)

    def wait_for_page(self, page, condition, what, timeout=READINGS_TIMEOUT):
        last = {}

        def check():
            last["status"] = self.status(page)
            return last["status"] if last["status"] and condition(last["status"]) else None

        return wait_until(check, what, timeout, describe=lambda: f"page: {last.get('status')}")

    def assert_nothing_ran(self, page):
        page.take_events(0.2)
        asked = [params["request"]["url"] for method, params in page.events
                 if method == "Network.requestWillBeSent"]
        self.assertFalse([url for url in asked if url.rstrip("/").endswith("/x")], asked)
        for url in asked:
            self.assertTrue(url.startswith("http://127.0.0.1:"), url)
        thrown = [params for method, params in page.events if method == "Runtime.exceptionThrown"]
        self.assertEqual(thrown, [])
        violations = [params for method, params in page.events if method == "Log.entryAdded"
                      and "Content Security Policy" in params["entry"].get("text", "")]
        self.assertEqual(violations, [])
        self.assertEqual(page.evaluate("document.querySelectorAll('img, svg').length"), 0)

    def follow_blocks(self, page):
        """Each time a block reaches the file, the page shows its count and last reply within
        FOLLOW_LIMIT; returns the delays."""
        delays = []
        size = self.rig.log_file.stat().st_size if self.rig.log_file.exists() else 0
        while len(delays) < BLOCKS_WATCHED:
            size = wait_until(lambda: self.rig.log_file.exists()
                              and self.rig.log_file.stat().st_size > size
                              and self.rig.log_file.stat().st_size, "the next block")
            seen_at = time.monotonic()
            rows = rows_of(csv_of(self.viewer, self.rig.log_file))
            # Readings whose records are whole, trailing blanks and all: a reply the block
            # cut before its blanks waits for the next block.
            count = min(len(rows), self.records_in_cut_off_log_prefix(size))
            if count == 0:
                continue
            shown = self.wait_for_page(page, lambda s: int(s["count"]) >= count,
                                       f"{count} readings on the page", timeout=FOLLOW_LIMIT)
            delays.append(time.monotonic() - seen_at)
            if int(shown["count"]) == count:
                self.assertEqual(shown["reply"], rows[count - 1]["reply"].lstrip("'"))
        return delays

    @staticmethod
    def records_in_cut_off_log_prefix(size):
        return max(0, (size - 57) // 42)

    def test_the_page_follows_a_real_run(self):
        self.start_simulator(1, REPLIES, bit_rate=1200, reply_delay_ms=20)
        model = self.start_logger()
        served = Served(self.viewer, self.rig.log_file, folder=self.work)
        self.addCleanup(served.stop)
        page = self.open_page(served)
        self.wait_for_page(page, lambda s: s["run"] == "waiting for the log", "the waiting page")
        self.choose_port(model, 1, REPLIES[0])
        delays = self.follow_blocks(page)
        self.assertEqual(len(delays), BLOCKS_WATCHED)

        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        data = self.rig.log_bytes()
        self.assert_complete_log(data, REPLIES, STOP_REASON)
        table = csv_of(self.viewer, self.rig.log_file)
        rows = rows_of(table)
        shown = self.wait_for_page(page, lambda s: s["run"].startswith("stopped"),
                                   "the stopped run")
        self.assertIn(STOP_REASON.decode(), shown["run"])
        self.assertEqual(int(shown["count"]), len(rows))
        self.assertEqual(shown["reply"], rows[-1]["reply"].lstrip("'"))
        values = sum(1 for row in rows if row["base_value"])
        self.wait_for_page(page, lambda s: int(s["points"]) == values and
                           int(s["readings"]) == len(rows), f"{values} points in the chart")
        summary = subprocess.run([self.viewer, "--summary", str(self.rig.log_file)],
                                 capture_output=True, check=True).stdout.decode()
        wait_until(lambda: page.evaluate("document.getElementById('summary').textContent")
                   == summary, "the summary on the page")
        self.assert_nothing_ran(page)
        self.assert_pointer_and_zoom(page)
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=5, y=5)
        page.screenshot(self.output / "serve-page.png")
        self.assert_download(page, table)
        print(f"\nblock to page: {', '.join(f'{d * 1000:.0f} ms' for d in delays)}")

    def assert_pointer_and_zoom(self, page):
        box = page.evaluate("(() => { const r = document.querySelector('.panel-chart canvas')"
                            ".getBoundingClientRect(); return [r.left, r.top, r.width,"
                            " r.height]; })()")
        left, top, width, height = box
        middle = top + height / 2
        page.call("Input.dispatchMouseEvent", type="mouseMoved", x=left + width / 2, y=middle)
        wait_until(lambda: page.evaluate("document.getElementById('pointer').textContent")
                   .startswith("reading "), "the reading under the pointer")
        chart = "document.querySelector('.panel-chart').dataset"
        self.assertEqual(page.evaluate(f"{chart}.zoomed"), "false")
        whole = page.evaluate(f"{chart}.range")
        start, end = left + width * 0.4, left + width * 0.6
        page.call("Input.dispatchMouseEvent", type="mousePressed", x=start, y=middle,
                  button="left", buttons=1, clickCount=1)
        for step in range(1, 11):
            page.call("Input.dispatchMouseEvent", type="mouseMoved",
                      x=start + (end - start) * step / 10, y=middle, button="left", buttons=1)
        page.call("Input.dispatchMouseEvent", type="mouseReleased", x=end, y=middle,
                  button="left", buttons=0, clickCount=1)
        wait_until(lambda: page.evaluate(f"{chart}.zoomed") == "true", "the zoomed chart")
        self.assertNotEqual(page.evaluate(f"{chart}.range"), whole)
        for kind in ["mousePressed", "mouseReleased"]:
            page.call("Input.dispatchMouseEvent", type=kind, x=start, y=middle, button="left",
                      buttons=1 if kind == "mousePressed" else 0, clickCount=2)
        wait_until(lambda: page.evaluate(f"{chart}.zoomed") == "false", "the whole chart again")
        self.assertEqual(page.evaluate(f"{chart}.range"), whole)

    def assert_download(self, page, table):
        downloads = self.work / "downloads"
        downloads.mkdir()
        page.call("Page.setDownloadBehavior", behavior="allow", downloadPath=str(downloads))
        page.evaluate("document.getElementById('csv').click()")
        target = downloads / "readings.csv"
        wait_until(lambda: target.exists() and target.read_bytes() == table,
                   "the downloaded CSV equal to --csv",
                   describe=lambda: str(list(downloads.iterdir())))

    def test_hostile_replies_show_as_text(self):
        replies = [HOSTILE, b'"><svg onload=', b"</script><b>x\r", b"&lt;&amp;\x1b[2J\r"]
        served = None
        page = None
        # Each reply in turn ends a run of its own, which replaces the log; the page shows
        # each as the last reply.
        for index, reply in enumerate(replies):
            with self.subTest(reply):
                opening = (b"03-01-2000", b"09:00:%02d" % index)
                self.rig.log_file.write_bytes(expected_log(
                    opening, [METER_REPLIES[0], reply], STOP_REASON,
                    (b"03-01-2000", b"09:01:00")))
                rows = rows_of(csv_of(self.viewer, self.rig.log_file))
                if served is None:
                    served = Served(self.viewer, self.rig.log_file, folder=self.work)
                    self.addCleanup(served.stop)
                    page = self.open_page(served)
                shown = self.wait_for_page(
                    page, lambda s: s["run"].startswith("stopped")
                    and s["reply"] == rows[-1]["reply"], f"the run ending in {reply!r}")
                self.assertEqual(int(shown["count"]), 2)
                self.assertEqual(
                    page.evaluate("document.getElementById('reply').children.length"), 0)
                self.assert_nothing_ran(page)

if __name__ == "__main__":
    if devtools.find() is None:
        print("skipped: no browser (chromium and python3-websockets) can be had")
        sys.exit(77)
    unittest.main(verbosity=2)

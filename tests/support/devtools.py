"""A headless browser for tests: Debian's chromium, driven through its DevTools protocol with
python3-websockets.

Browser.find() names the browser (the setting DMM_BROWSER, or chromium on the PATH); None where
none can be had, so that a test can report itself skipped. A Browser owns its process and an
empty profile folder of its own, and ends both when closed. Page is one tab: it navigates,
evaluates expressions, dispatches mouse events, takes screenshots and keeps every event the
protocol sent.
"""
import asyncio
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

try:
    import websockets
except ImportError:  # an interpreter of its own beside Debian's, which holds the package
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import websockets
    except ImportError:
        websockets = None

START_TIMEOUT = 30.0


def find():
    """The browser's path, or None where no browser or no protocol client can be had."""
    if websockets is None:
        return None
    configured = os.environ.get("DMM_BROWSER")
    if configured:
        return configured if os.access(configured, os.X_OK) else None
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


class Browser:
    def __init__(self, program, window=(1200, 1400), extra=()):
        self.profile = Path(tempfile.mkdtemp(prefix="dmm-browser-"))
        arguments = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self.profile}",
                     "--remote-debugging-port=0", f"--window-size={window[0]},{window[1]}"]
        arguments += list(extra)
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # the sandbox refuses to run as root
        arguments.append("about:blank")
        self.log_path = self.profile.parent / (self.profile.name + "-stderr.txt")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self._log)
        self.loop = asyncio.new_event_loop()
        asyncio.set_event_loop(self.loop)
        self.port = self._wait_for_port()
        self._browser = None

    def _wait_for_port(self):
        active = self.profile / "DevToolsActivePort"
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"the browser ended at start:\n{self.log()}")
            if active.exists():
                lines = active.read_text().split("\n")
                if lines and lines[0].isdigit():
                    return int(lines[0])
            time.sleep(0.05)
        raise RuntimeError(f"the browser gave no DevTools port:\n{self.log()}")

    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""

    def new_page(self, own_context=False):
        """A new tab; with `own_context`, in a browser context of its own (as another person's
        browser would be: its own connections, not shared with the other tabs')."""
        if own_context:
            if self._browser is None:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/json/version",
                                            timeout=START_TIMEOUT) as answer:
                    self._browser = Page(self, json.loads(answer.read())["webSocketDebuggerUrl"])
            context = self._browser.call("Target.createBrowserContext")["browserContextId"]
            target = self._browser.call("Target.createTarget", url="about:blank",
                                        browserContextId=context)["targetId"]
            return Page(self, f"ws://127.0.0.1:{self.port}/devtools/page/{target}")
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}/json/new?about:blank",
                                         method="PUT")
        with urllib.request.urlopen(request, timeout=START_TIMEOUT) as answer:
            target = json.loads(answer.read())
        return Page(self, target["webSocketDebuggerUrl"])

    def close(self):
        if self._browser is not None:
            self._browser.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._log.close()
        # The protocol client's own tasks (closing handshakes) end before their loop does.
        pending = asyncio.all_tasks(self.loop)
        for task in pending:
            task.cancel()
        self.loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        self.loop.close()
        shutil.rmtree(self.profile, ignore_errors=True)
        self.log_path.unlink(missing_ok=True)


class ProtocolError(RuntimeError):
    pass


class Page:
    def __init__(self, browser, address):
        self.loop = browser.loop
        self.socket = self.loop.run_until_complete(
            websockets.connect(address, max_size=64 * 1024 * 1024, ping_interval=None))
        self.next_id = 0
        self.events = []  # (method, params), in the order they came

    def _run(self, coroutine, timeout):
        return self.loop.run_until_complete(asyncio.wait_for(coroutine, timeout))

    async def _call(self, method, params):
        self.next_id += 1
        ident = self.next_id
        await self.socket.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(await self.socket.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise ProtocolError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self.events.append((message["method"], message.get("params", {})))

    def call(self, method, timeout=START_TIMEOUT, **params):
        return self._run(self._call(method, params), timeout)

    async def _drain(self, seconds):
        try:
            while True:
                message = json.loads(await asyncio.wait_for(self.socket.recv(), seconds))
                if "method" in message:
                    self.events.append((message["method"], message.get("params", {})))
        except asyncio.TimeoutError:
            pass

    def take_events(self, seconds=0.0):
        """Takes the events that come within `seconds`."""
        self.loop.run_until_complete(self._drain(seconds))

    def evaluate(self, expression, timeout=START_TIMEOUT):
        result = self.call("Runtime.evaluate", timeout=timeout, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise ProtocolError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
        Path(path).write_bytes(base64.b64decode(data["data"]))

    def mouse(self, kind, x, y, button="left", clicks=1):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button,
                  clickCount=clicks, buttons=1 if kind == "mouseMoved" and button != "none"
                  else 0)

    def close(self):
        self.loop.run_until_complete(self.socket.close())

"""Waiting from a test on what a thing is for: a condition polled until it holds."""
import time

STEP_TIMEOUT = 60.0
POLL_INTERVAL = 0.05


def wait_until(condition, what, timeout=STEP_TIMEOUT, describe=lambda: ""):
    """Polls `condition` until it returns a true value and returns that value; fails with
    `what` and `describe()` after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}\n"
                                 f"{describe()}")
        time.sleep(POLL_INTERVAL)

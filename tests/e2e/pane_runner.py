"""The command of a scenario's tmux pane: runs the program given on the command line on the
pane's terminal, writes its pid and then its exit status into RECORD_DIR, and stays alive, so
that the terminal state the program left behind can still be read from tmux (a dead pane
loses it: tmux hides the cursor of a pane that has ended).

    pane_runner.py RECORD_DIR PROGRAM [ARGUMENT...]

The exit status is written as a shell gives it: 128 + the signal for a program killed by one.
"""

import os
import signal
import subprocess
import sys
from pathlib import Path


def write_atomically(path, text):
    partial = path.with_suffix(".partial")
    partial.write_text(text)
    os.replace(partial, path)


def shell_status(returncode):
    return 128 - returncode if returncode < 0 else returncode


def main():
    record_dir = Path(sys.argv[1])
    # A handler, not SIG_IGN: the program must get the default dispositions after exec.
    signal.signal(signal.SIGINT, lambda *_: None)
    child = subprocess.Popen(sys.argv[2:])
    write_atomically(record_dir / "pid", str(child.pid))
    write_atomically(record_dir / "status", str(shell_status(child.wait())))
    while True:
        signal.pause()


if __name__ == "__main__":
    main()

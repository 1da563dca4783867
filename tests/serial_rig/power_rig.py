#!/usr/bin/env python3
"""The whole logger in a QEMU guest: power cuts on a real ext4, and a replugged USB adapter.

The guest is the machine's own kernel with an initramfs made here: a static busybox, the
logger and meter-sim built statically, and the kernel's own modules for a virtio disk, ext4 and
(for the replug) the xHCI controller and the FTDI adapter's driver. Drive A is an ext4 image
made on the host with mkfs.ext4, holding an older DMM.PRN. The logger runs on the guest's
console, which is QEMU's standard I/O in the pane of a private tmux server: the host types
the keys and reads the screen back with capture-pane. The guest's second UART is the rig's own
channel ("RIG ..." lines in a file: the adapter's device names, the logger's exit).

Power cuts (--cuts N): each boot is ended with SIGKILL to QEMU at a random moment: at the port
prompt, in the settle wait, during the readings or at the shutdown prompt after Q; paced (the
simulated meter at 1200 bit/s) or unpaced, with or without a neighbour process that appends to
and syncs its own file on drive A every 100 ms. A cut during the readings, and the Q before the
shutdown prompt, come at a reading count drawn from a window of the count on the screen (an
unpaced run reaches its 8000th reading within seconds); a cut that falls on another screen than
the one it was meant for (a cut for the readings at the shutdown prompt, say) fails. The image
is then checked without mounting it: the journal is replayed, `e2fsck -fn` must find it clean
and `debugfs` reads DMM.PRN, which must be the older log, a byte-exact start of the expected
log in whole 512-byte blocks (the records against the replies the simulator sent), or the whole
log. And it must hold every reading drawn on the screen more than the bound before the cut: the
unwritten buffer (under 512 bytes, 12 records and part of a 13th) plus the readings of the last
0.25 s, during which a full block may wait for its sync. One line per cut, then the totals and
the worst loss.

Replug (--replug): the emulated adapter (COM1, /dev/ttyUSB0; the host plays the meter on its
far end) is unplugged over QMP during the readings; the serial failure screen must show 57.
Plugged back with the same arguments, Enter, 1: the meter check must pass on /dev/ttyUSB0 and
the readings go on in a new log. QEMU 7.2 segfaults when a byte from the meter reaches the
adapter while it is being unplugged, so the meter falls silent before the unplug and the
unplug waits until the logger has drawn the last reply sent. A QEMU that ends by SIGSEGV all
the same is told apart from a failure of the logger, and the replug runs again, at most twice,
saying so.

Exit status: 0 when every check passed, 1 when one failed, 77 (skipped) when QEMU, the
kernel, its modules, a static busybox, cpio, tmux or e2fsprogs cannot be had.
"""

import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "e2e"))
import e2e_harness as e2e  # noqa: E402
import rig_command  # noqa: E402
import run_rig  # noqa: E402
from rig_command import RigError, Skip  # noqa: E402
from run_rig import Deadline  # noqa: E402

BLOCK = 512
OPENING = 57
RECORD = 42
BUFFER_RECORDS = BLOCK // RECORD + 1  # whole records in the unwritten buffer, and a part
SYNC_SPACING = 0.25  # a full block's sync may wait this long after the one before
POLL_SECONDS = 0.03

BOOT_SECONDS = 120.0  # boot to the port prompt, under TCG on a loaded machine
STEP_SECONDS = 60.0
CHECK_SECONDS = 60.0

REPLIES = [b"DC  +1.2345 V\r", b"DC  -0.0012 V\r", b"AC  +230.01 V\r"]
OLDER_OPENING = (b"12-24-2026", b"10:00:00")
OLDER_CLOSING = (b"12-24-2026", b"10:01:00")
STOPPED = b"USER ABORTED OPERATION"
LIMIT = b"MAXIMUM LOOP VALUE REACHED"

PORT_PROMPT = "Please select your COM port"
RESPONDING = "IS RESPONDING"
SHUTDOWN_PROMPT = "Press enter to exit"
SERIAL_FAILURE = "Serial port failure"
FAILURE_PROMPT = "press enter to continue"

DISK_MODULES = ("virtio_blk", "virtio_pci", "ext4", "crc32c_generic")
ADAPTER = "/dev/ttyUSB0"
ADAPTER_DEVICE = {"driver": "usb-serial", "id": "adapter", "bus": "xhci.0",
                  "chardev": "usbmeter"}

INIT_SCRIPT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mkdir -p /dev/pts /run /a
mount -t devpts devpts /dev/pts
mount -t tmpfs run /run
for module in /modules/*.ko; do insmod "$module"; done
rig() {{ echo "RIG $*" > /dev/ttyS1; }}
for tenth in $(seq 100); do [ -e /dev/vda ] && break; sleep 0.1; done
mount -t ext4 /dev/vda /a || rig MOUNT-FAILED
option() {{ sed -n "s/.*rig\\.$1=\\([^ ]*\\).*/\\1/p" /proc/cmdline; }}
if [ "$(option neighbour)" = 1 ]; then
    (while :; do date >> /a/NEIGHBOR.TXT; sync -d /a/NEIGHBOR.TXT; sleep 0.1; done) &
fi
if [ "$(option usb)" = 1 ]; then
    (last=; while :; do now=$(echo /dev/ttyUSB*); [ "$now" != "$last" ] && rig "USB $now";
     last=$now; sleep 0.1; done) &
fi
meter-sim --link /run/meter --baud "$(option baud)" --replies /etc/replies.txt \\
    > /dev/ttyS1 2>&1 &
for tenth in $(seq 100); do [ -e /run/meter ] && break; sleep 0.1; done
stty -F /dev/ttyS0 rows {rows} cols {columns}
setsid -c dmmlog < /dev/ttyS0 > /dev/ttyS0 2>&1
rig "EXIT $?"
sync
poweroff -f
"""


def find_e2fsprogs():
    search = os.pathsep.join([os.environ.get("PATH", ""), "/usr/sbin", "/sbin"])
    tools = {name: shutil.which(name, path=search) for name in ("mkfs.ext4", "e2fsck", "debugfs")}
    missing = [name for name, path in tools.items() if not path]
    if missing:
        raise Skip(f"{', '.join(missing)} not found (Debian package e2fsprogs)")
    return tools


def replies_of(count):
    """The replies of readings 1..count; the meter check took REPLIES[0]."""
    return [REPLIES[n % len(REPLIES)] for n in range(1, count + 1)]


def older_log():
    return e2e.expected_log(OLDER_OPENING, replies_of(20), STOPPED, OLDER_CLOSING)


def replies_script():
    return "".join(r.decode().replace("\r", "\\r") + "\n" for r in REPLIES)


# ---------------------------------------------------------------------------------------------
# The guest and its screen.

def rig_channel_lines(text):
    """The "RIG ..." lines of the rig channel, without their mark. QEMU writes the channel's
    bytes as the guest's UART sends them, so a line without its end may still be growing:
    "USB /dev/ttyUSB" before its "0". Only whole lines count."""
    whole = text[:text.rfind("\n") + 1]
    return [line[4:] for line in whole.splitlines() if line.startswith("RIG ")]


class Guest:
    """One boot: QEMU in a tmux pane, its console the logger's terminal; the screen is
    captured in the background, and every change of the reading count is stamped."""

    def __init__(self, setup, options, usb=False):
        self.setup = setup
        work = setup.work
        self.rig_file = work / "rig.out"
        self.rig_file.write_bytes(b"")
        self.qmp_path = work / "qmp"
        self.qmp_path.unlink(missing_ok=True)
        command = [
            setup.qemu, "-machine", f"pc,accel={setup.accel}", "-cpu", "max", "-m", "256",
            "-smp", "1", "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
            "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
            "-chardev", f"file,id=rig,path={self.rig_file}", "-serial", "chardev:rig",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
            "-drive", f"file={setup.image},format=raw,if=virtio,cache=writeback",
            "-kernel", setup.kernel, "-initrd", str(setup.initramfs),
            "-append", "console=ttyS0 quiet loglevel=0 panic=-1 "
                       + " ".join(f"rig.{k}={v}" for k, v in options.items()),
        ]
        self.usb_listener = None
        if usb:
            self.usb_listener = work / "usb"
            self.usb_listener.unlink(missing_ok=True)
            command += ["-device", "qemu-xhci,id=xhci",
                        "-chardev", f"socket,id=usbmeter,path={self.usb_listener},"
                                    "server=on,wait=off",
                        "-device", ",".join(f"{k}={v}" for k, v in ADAPTER_DEVICE.items())]
        self.pane = e2e.Pane(command, work)
        self.lock = threading.Lock()
        self.screen = None
        self.counts = []  # (host time first seen, count), one entry per new count
        self.kinds = []  # (host time first seen, what the screen shows)
        self.stopped = threading.Event()
        self.poller = threading.Thread(target=self._poll, daemon=True)
        self.poller.start()

    def _poll(self):
        while not self.stopped.is_set():
            try:
                screen = self.pane.capture()
            except (RuntimeError, subprocess.TimeoutExpired):
                return
            seen = time.monotonic()
            count = e2e.status_count(screen)
            text = "\n".join(screen.lines)
            kind = next((k for k in (SHUTDOWN_PROMPT, SERIAL_FAILURE, RESPONDING) if k in text),
                        "status" if count is not None else
                        PORT_PROMPT if PORT_PROMPT in text else "other")
            with self.lock:
                self.screen = screen
                if count is not None and (not self.counts or self.counts[-1][1] != count):
                    self.counts.append((seen, count))
                if not self.kinds or self.kinds[-1][1] != kind:
                    self.kinds.append((seen, kind))
            self.stopped.wait(POLL_SECONDS)

    def wait_for(self, condition, what, seconds=STEP_SECONDS):
        deadline = Deadline(seconds)
        while True:
            with self.lock:
                screen = self.screen
            if screen is not None and condition(screen):
                return screen
            ended = self.pane.has_ended()
            if ended or deadline.remaining() == 0:
                raise RigError(f"waiting for {what}: {'QEMU ended' if ended else 'timed out'}"
                               f"\n{screen}\nrig channel: {self.rig_lines()}")
            time.sleep(POLL_SECONDS)

    def shows(self, text, what, seconds=STEP_SECONDS):
        return self.wait_for(lambda s: text in "\n".join(s.lines), what, seconds)

    def count_at_least(self, count, seconds=STEP_SECONDS):
        return self.wait_for(lambda s: (e2e.status_count(s) or 0) >= count,
                             f"reading {count} on the status screen", seconds)

    def type(self, text):
        self.pane.type_text(text)

    def rig_lines(self):
        return rig_channel_lines(self.rig_file.read_text(errors="replace"))

    def wait_rig(self, condition, what, after=0, seconds=STEP_SECONDS):
        """The first line of the rig channel from line `after` on that meets `condition`, and
        the number of the line after it."""
        deadline = Deadline(seconds)
        while deadline.remaining() > 0:
            lines = self.rig_lines()
            for number in range(after, len(lines)):
                if condition(lines[number]):
                    return lines[number], number + 1
            time.sleep(POLL_SECONDS)
        raise RigError(f"waiting for {what} on the rig channel: {self.rig_lines()}")

    def cut(self):
        """Power off without warning: SIGKILL to QEMU. Returns the host time of the cut."""
        pid = self.pane.pid()
        moment = time.monotonic()
        os.kill(pid, signal.SIGKILL)
        e2e.wait_until(self.pane.has_ended, "QEMU to end after SIGKILL", timeout=STEP_SECONDS)
        return moment

    def timeline(self):
        with self.lock:
            return list(self.counts), list(self.kinds)

    def close(self):
        self.stopped.set()
        self.poller.join(timeout=5)
        self.pane.close()


class Setup:
    """What every boot shares: tools, kernel, initramfs, the work folder."""

    def __init__(self, args, usb):
        self.qemu, busybox, cpio = run_rig.find_tools()
        if not shutil.which(args.tmux):
            raise Skip(f"{args.tmux} not found (Debian package tmux)")
        os.environ["DMM_E2E_TMUX"] = args.tmux
        self.e2fs = find_e2fsprogs()
        kernel = run_rig.find_kernel(args.kernel)
        names = DISK_MODULES + (run_rig.USB_MODULES if usb else ())
        modules = run_rig.kernel_modules(kernel, names)
        if not modules:
            raise Skip(f"the modules {', '.join(names)} of {os.path.basename(kernel)} are not "
                       "on this machine")
        for program in (args.logger, args.sim):
            if not run_rig.is_static_elf(program):
                raise RigError(f"{program} is missing or not statically linked")
        os.makedirs(args.work_dir, exist_ok=True)
        self.kernel = os.path.abspath(run_rig.bootable_kernel(kernel, args.work_dir))
        self.accel = args.accel
        # Socket paths must stay short (108 bytes): the work folder is a fresh one in /tmp.
        self.work = Path(tempfile.mkdtemp(prefix="dmm-power-"))
        root = self.work / "root"
        for folder in ("bin", "etc", "dev", "proc"):
            (root / folder).mkdir(parents=True)
        shutil.copy(busybox, root / "bin" / "busybox")
        shutil.copy(args.logger, root / "bin" / "dmmlog")
        shutil.copy(args.sim, root / "bin" / "meter-sim")
        run_rig.copy_modules(str(root), modules)
        (root / "etc" / "replies.txt").write_text(replies_script())
        (root / "init").write_text(INIT_SCRIPT.format(rows=e2e.PANE_ROWS,
                                                      columns=e2e.PANE_COLUMNS))
        for path in ("init", "bin/busybox", "bin/dmmlog", "bin/meter-sim"):
            os.chmod(root / path, 0o755)
        self.initramfs = Path(run_rig.pack_initramfs(cpio, str(root),
                                                     str(self.work / "initramfs.cpio")))
        self.image = self.work / "driveA.img"
        self.older = older_log()

    def fresh_image(self):
        """Drive A: a new ext4 image holding the older log."""
        content = self.work / "content"
        shutil.rmtree(content, ignore_errors=True)
        content.mkdir()
        (content / "DMM.PRN").write_bytes(self.older)
        self.image.unlink(missing_ok=True)
        subprocess.run([self.e2fs["mkfs.ext4"], "-q", "-F", "-b", "4096", "-d", str(content),
                        "-E", "lazy_itable_init=0,lazy_journal_init=0", str(self.image), "64M"],
                       check=True, capture_output=True, timeout=CHECK_SECONDS)

    def read_image(self):
        """(clean, DMM.PRN's bytes or None, what e2fsck said) without mounting the image: the
        journal replayed first, as a mount would."""
        subprocess.run([self.e2fs["e2fsck"], "-E", "journal_only", "-y", str(self.image)],
                       capture_output=True, timeout=CHECK_SECONDS)
        check = subprocess.run([self.e2fs["e2fsck"], "-fn", str(self.image)],
                               capture_output=True, timeout=CHECK_SECONDS)
        listing = subprocess.run([self.e2fs["debugfs"], "-R", "ls -l /", str(self.image)],
                                 capture_output=True, timeout=CHECK_SECONDS)
        data = None
        if b" DMM.PRN" in listing.stdout:
            data = subprocess.run([self.e2fs["debugfs"], "-R", "cat /DMM.PRN", str(self.image)],
                                  capture_output=True, timeout=CHECK_SECONDS, check=True).stdout
        said = check.stdout.decode(errors="replace").strip().splitlines()
        return check.returncode == 0, data, said[-1] if said else ""

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# What a cut left on drive A.

def judge_log(data, older):
    """(kind, whole records of this run, torn, zero blocks at the end). The kind is "older",
    "prefix" (a byte-exact start of the run's log in whole blocks), "whole", or "torn"."""
    if data == older:
        return "older", 0, False, 0
    if data is None or len(data) < OPENING:
        return "torn", 0, True, 0
    opening = (data[14:24], data[28:36])
    records = (len(data) - OPENING) // RECORD
    trimmed = data.rstrip(b"\0")
    zero_blocks = (len(data) - len(trimmed)) // BLOCK
    for reason in (STOPPED, LIMIT):
        readings = (len(data) - OPENING - 82) // RECORD
        if readings >= 0:
            closing = (data[-24:-14], data[-10:-2])
            if data == e2e.expected_log(opening, replies_of(readings), reason, closing):
                return "whole", readings, False, 0
    expected = e2e.expected_log(opening, replies_of(records + 1))
    if len(data) % BLOCK == 0 and expected[:len(data)] == data:
        return "prefix", records, False, 0
    good = len(os.path.commonprefix([expected, data]))
    return "torn", max(0, (good - OPENING) // RECORD), True, zero_blocks


class Cut:
    """One boot cut at a moment, in a mode, and what the image held."""

    def __init__(self, number, moment, paced, neighbour):
        self.number, self.moment, self.paced, self.neighbour = number, moment, paced, neighbour

    @property
    def mode(self):
        return f"{'paced' if self.paced else 'unpaced'}{'+neighbour' if self.neighbour else ''}"


# Cuts meant for the readings, and the Q before a shutdown prompt, fall at a reading count
# drawn from a window of the count on the screen: paced, some 7 readings come in a second;
# unpaced, several thousand, and the 8000th within two seconds of the first, after which the
# run waits at the shutdown prompt.
COUNT_WINDOW = {True: (3, 30), False: (200, 5000)}
# Into the settle wait, which lasts two to three seconds; its screen may be seen late.
SETTLE_SECONDS = 1.0
LAST_READING = 8000
# The screen each moment is meant for, as Guest tells them apart.
MOMENT_SCREENS = {"port prompt": PORT_PROMPT, "settle": RESPONDING, "readings": "status",
                  "shutdown prompt": SHUTDOWN_PROMPT}


def run_cut(setup, cut, rng):
    setup.fresh_image()
    options = {"baud": 1200 if cut.paced else 0, "neighbour": int(cut.neighbour)}
    guest = Guest(setup, options)
    try:
        guest.shows(PORT_PROMPT, "the port prompt", BOOT_SECONDS)
        if cut.moment == "port prompt":
            time.sleep(rng.uniform(0.0, 1.0))
        else:
            guest.type("2")
            guest.shows(RESPONDING, "the meter check")
            if cut.moment == "settle":
                time.sleep(rng.uniform(0.0, SETTLE_SECONDS))
            else:
                guest.count_at_least(rng.randint(*COUNT_WINDOW[cut.paced]))
                if cut.moment == "shutdown prompt":
                    guest.type("q")
                    guest.shows(SHUTDOWN_PROMPT, "the shutdown prompt")
                    time.sleep(rng.uniform(0.0, 0.5))
        moment = guest.cut()
        counts, kinds = guest.timeline()
    finally:
        guest.close()
    clean, data, said = setup.read_image()
    return assess(cut, setup.older, moment, counts, kinds, clean, data, said)


def missed_moment(cut, at_cut, shown, kind):
    """Why the cut did not fall where it was meant to, or None when it did: on the screen of
    its moment and, during the readings, before the last reading."""
    if at_cut != MOMENT_SCREENS[cut.moment]:
        return f"meant for the {cut.moment}, the cut fell on the {screen_name(at_cut)}"
    if cut.moment == "readings" and (shown >= LAST_READING or kind == "whole"):
        return f"meant for the readings, the cut fell after the run had ended ({shown} shown)"
    return None


def screen_name(kind):
    return {SHUTDOWN_PROMPT: "shutdown prompt", PORT_PROMPT: "port prompt",
            RESPONDING: "settle", "status": "readings"}.get(kind, kind)


def assess(cut, older, moment, counts, kinds, clean, data, said):
    """The figures of one cut and whether it held."""
    kind, records, torn, zero_blocks = judge_log(data, older)
    # What the screen showed when the cut came: a capture finished after it does not count.
    counts = [(seen, count) for seen, count in counts if seen <= moment]
    kinds = [(seen, screen) for seen, screen in kinds if seen <= moment]
    shown = counts[-1][1] if counts else 0
    at_cut = kinds[-1][1] if kinds else "other"
    # Readings drawn more than the sync spacing before the cut, less the unwritten buffer,
    # must be on the disk; at the shutdown prompt the whole log must be.
    settled = [count for seen, count in counts if seen <= moment - SYNC_SPACING]
    owed = settled[-1] - BUFFER_RECORDS if settled else 0
    if at_cut == SHUTDOWN_PROMPT:
        owed = shown
    lost = max(0, shown - records) if kind != "older" else shown
    first_missing = next((seen for seen, count in counts if count > records), None)
    lost_seconds = moment - first_missing if lost and first_missing is not None else 0.0
    problems = []
    missed = missed_moment(cut, at_cut, shown, kind)
    if missed:
        problems.append(missed)
    if not clean:
        problems.append(f"e2fsck: {said}")
    if torn:
        problems.append(f"torn, {zero_blocks} zero blocks at the end")
    if kind == "whole" and records < shown:
        problems.append(f"whole log of {records} readings, the screen counted {shown}")
    if records < owed:
        problems.append(f"lost readings drawn before the bound ({records} of {owed})")
    cut.result = dict(kind=kind, records=records, torn=torn, zero_blocks=zero_blocks,
                      shown=shown, lost=lost, lost_seconds=lost_seconds, problems=problems,
                      at_cut=at_cut, size=len(data) if data is not None else None)
    return cut


MOMENTS = ["readings", "settle", "readings", "shutdown prompt", "readings", "port prompt"]
MODES = {"unpaced+neighbour": (False, True), "paced": (True, False), "unpaced": (False, False),
         "paced+neighbour": (True, True)}
# During the readings the neighbour's commits beside an unpaced meter are where a log can end
# in blocks that never reached the disk: half of those cuts are made so.
READING_MODES = ["unpaced+neighbour", "paced", "unpaced+neighbour", "unpaced",
                 "unpaced+neighbour", "paced+neighbour"]


def schedule(cuts, rng, moments=None, modes=None):
    """Moments in turn; each moment takes its modes in turn."""
    moments = [m for m in MOMENTS if not moments or m in moments]
    cycles = {m: [name for name in (READING_MODES if m == "readings" else MODES)
                  if not modes or name in modes] for m in moments}
    seen = {}
    plan = []
    for number in range(cuts):
        moment = moments[number % len(moments)]
        cycle = cycles[moment]
        paced, neighbour = MODES[cycle[seen.get(moment, 0) % len(cycle)]]
        seen[moment] = seen.get(moment, 0) + 1
        plan.append(Cut(number + 1, moment, paced, neighbour))
    rng.shuffle(plan)
    return plan


def describe(cut):
    r = cut.result
    screen = screen_name(r["at_cut"])
    text = (f"cut {cut.number:3} {cut.moment:15} {cut.mode:17} screen: {screen:15} "
            f"{r['size'] if r['size'] is not None else '-':>6} bytes {r['kind']:6} "
            f"{r['records']:5} of {r['shown']:5} shown, lost {r['lost']:3} "
            f"({r['lost_seconds']:.2f} s)")
    if r["problems"]:
        text += "  FAIL: " + "; ".join(r["problems"])
    return text


def summary(plan):
    print(f"{'mode':17} {'cuts':>5} {'torn':>5} {'zero blocks':>12} {'worst loss':>11} "
          f"{'seconds':>8}  (worst loss: readings drawn, not on disk)")
    for mode in sorted({c.mode for c in plan}) + ["all"]:
        cuts = [c for c in plan if mode in ("all", c.mode)]
        print(f"{mode:17} {len(cuts):5} {sum(c.result['torn'] for c in cuts):5} "
              f"{sum(c.result['zero_blocks'] for c in cuts):12} "
              f"{max(c.result['lost'] for c in cuts):11} "
              f"{max(c.result['lost_seconds'] for c in cuts):8.2f}")


def power_cuts(args):
    setup = Setup(args, usb=False)
    try:
        rng = random.Random(args.seed)
        plan = schedule(args.cuts, rng, args.moments, args.modes)
        print(f"seed {args.seed}, {len(plan)} cuts, accel {setup.accel}", flush=True)
        failed = 0
        for cut in plan:
            try:
                run_cut(setup, cut, rng)
                print(describe(cut), flush=True)
                failed += bool(cut.result["problems"])
            except RigError as error:
                print(f"cut {cut.number:3} {cut.moment} {cut.mode}: FAIL the rig could not go "
                      f"on: {error}", flush=True)
                return 1
        summary(plan)
        print(f"power cuts: {len(plan) - failed} held, {failed} failed")
        return 0 if failed == 0 else 1
    finally:
        setup.close()


# ---------------------------------------------------------------------------------------------
# The replugged adapter.

class HostMeter:
    """The meter on the adapter's far end: every request answered with the next reply, while
    it answers. Paused, it takes requests and drops them; once pause() has returned it sends
    nothing until resume()."""

    def __init__(self, path):
        self.path = path
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.answering = True
        self.sent = []
        self.dropped = 0  # requests taken while paused
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _answer(self, line):
        with self.lock:
            if not self.answering:
                self.dropped += 1
                return
            reply = REPLIES[len(self.sent) % len(REPLIES)]
            line.sendall(reply)
            self.sent.append(reply)

    def _serve(self):
        while not self.stopped.is_set():
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as line:
                    line.connect(str(self.path))
                    line.settimeout(0.2)
                    pending = b""
                    while not self.stopped.is_set():
                        try:
                            chunk = line.recv(4096)
                        except socket.timeout:
                            continue
                        if not chunk:
                            break
                        pending += chunk
                        while b"D\r" in pending:
                            _, pending = pending.split(b"D\r", 1)
                            self._answer(line)
            except OSError:
                self.stopped.wait(0.05)

    def pause(self):
        """Stops answering; returns the number of replies sent, which is final until
        resume()."""
        with self.lock:
            self.answering = False
            return len(self.sent)

    def resume(self):
        with self.lock:
            self.answering = True

    def close(self):
        self.stopped.set()
        self.thread.join(timeout=5)


def new_run_readings(data, sent):
    """The number of readings of a whole log made of the last replies the meter sent (the run
    after the replug), or -1 when the log is not one."""
    if data is None or len(data) < OPENING + 82:
        return -1
    opening, closing = (data[14:24], data[28:36]), (data[-24:-14], data[-10:-2])
    readings = (len(data) - OPENING - 82) // RECORD
    # A reply that came in after Q is sent but never logged.
    for end in (len(sent), len(sent) - 1):
        replies = sent[max(0, end - readings):end]
        if len(replies) == readings and data == e2e.expected_log(opening, replies, STOPPED,
                                                                 closing):
            return readings
    return -1


def connect_monitor(path, deadline):
    """QEMU's machine protocol on its socket, once QEMU has made it."""
    while True:
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.connect(str(path))
            return run_rig.Monitor(connection, deadline)
        except OSError:
            connection.close()
            if deadline.remaining() == 0:
                raise RigError("QEMU's machine protocol socket did not open") from None
            time.sleep(POLL_SECONDS)


# QEMU's exit status, as the pane runner records it, when the emulator itself segfaults.
EMULATOR_CRASH = 128 + signal.SIGSEGV
REPLUG_RUNS = 3  # the run, and at most two more after an emulator crash


class ReplugRun:
    """One boot with the replug: the guest, the meter on the adapter's far end, QEMU's
    machine protocol once connected, and the checks."""

    def __init__(self, setup):
        self.setup = setup
        self.checks = run_rig.Checks()
        setup.fresh_image()
        self.guest = Guest(setup, {"baud": 0, "neighbour": 0, "usb": 1}, usb=True)
        self.meter = HostMeter(self.guest.usb_listener)
        self.monitor = None
        self.seen = 0  # the rig channel's lines taken so far

    def steps(self):
        self.start_readings()
        self.unplug()
        self.plug_back()
        if self.meter_check_passes():
            self.readings_go_on()

    def adapter_line(self, line):
        return line.startswith("USB /dev/ttyUSB") and not line.endswith("*")

    def start_readings(self):
        self.guest.shows(PORT_PROMPT, "the port prompt", BOOT_SECONDS)
        first, self.seen = self.guest.wait_rig(self.adapter_line, "the adapter")
        self.checks.check("the adapter shows up as /dev/ttyUSB0", first == f"USB {ADAPTER}",
                          first)
        self.monitor = connect_monitor(self.setup.work / "qmp", Deadline(STEP_SECONDS))
        self.guest.type("1")
        self.guest.shows(RESPONDING, "the meter check on COM1")
        self.guest.count_at_least(5)

    def unplug(self):
        # QEMU 7.2 segfaults (in usb_wakeup, for the unplugged device) when a byte from the meter
        # reaches the adapter after the unplug has begun: the meter falls silent first, and the
        # unplug waits until the logger has taken in every reply sent (the meter check took one).
        replies = self.meter.pause()
        self.guest.wait_for(lambda s: e2e.status_count(s) == replies - 1,
                            f"reading {replies - 1}, the meter's last reply, on the status screen")
        self.monitor.execute("device_del", Deadline(STEP_SECONDS), id=ADAPTER_DEVICE["id"])
        self.monitor.wait_event("DEVICE_DELETED", Deadline(STEP_SECONDS))
        # The screen as a whole: its title is drawn before its error code.
        screen = self.guest.wait_for(
            lambda s: all(t in "\n".join(s.lines) for t in (SERIAL_FAILURE, FAILURE_PROMPT)),
            "the serial failure screen up to its prompt")
        self.checks.check("unplugged during the readings: the serial failure screen with 57",
                          screen.row(4) == "error code  57", screen.row(4))
        _, self.seen = self.guest.wait_rig(lambda line: line == "USB /dev/ttyUSB*",
                                           "the adapter to go", self.seen)

    def plug_back(self):
        self.monitor.execute("device_add", Deadline(STEP_SECONDS), **ADAPTER_DEVICE)
        back, _ = self.guest.wait_rig(self.adapter_line, "the adapter to come back", self.seen)
        self.checks.check("plugged back, the adapter comes back as /dev/ttyUSB0",
                          back == f"USB {ADAPTER}", back)
        self.meter.resume()

    def meter_check_passes(self):
        self.guest.type("\r")
        self.guest.shows(PORT_PROMPT, "the checklist after Enter")
        self.guest.type("1")
        screen = self.guest.wait_for(lambda s: any(t in "\n".join(s.lines)
                                                   for t in (RESPONDING, SERIAL_FAILURE)),
                                     "the meter check after the replug")
        text = "\n".join(screen.lines)
        return self.checks.check("the meter check passes on the same path", RESPONDING in text,
                                 screen.row(4) if SERIAL_FAILURE in text else "")

    def readings_go_on(self):
        self.guest.count_at_least(3)
        self.guest.type("q")
        self.guest.shows(SHUTDOWN_PROMPT, "the shutdown prompt")
        self.guest.type("\r")
        status, _ = self.guest.wait_rig(lambda line: line.startswith("EXIT "), "the logger's exit")
        self.checks.check("the logger ends with 0", status == "EXIT 0", status)
        e2e.wait_until(self.guest.pane.has_ended, "the guest to power off", timeout=STEP_SECONDS)
        clean, data, said = self.setup.read_image()
        self.checks.check("drive A is clean", clean, said)
        readings = new_run_readings(data, self.meter.sent)
        self.checks.check("the readings went on in a new log of this run's replies",
                          readings >= 3, f"{readings} readings of the replugged adapter's "
                                         f"replies, {len(data or b'')} bytes")

    def emulator_crashed(self):
        """Whether QEMU itself ended by SIGSEGV. A QEMU that has closed its machine protocol
        socket is ending, and its end is waited for."""
        if self.monitor and self.monitor.closed():
            e2e.wait_until(self.guest.pane.has_ended, "QEMU to end", timeout=STEP_SECONDS)
        return self.guest.pane.exit_status() == EMULATOR_CRASH

    def print_state(self):
        print(f"{self.guest.screen}\nrig channel: {self.guest.rig_lines()}\n"
              f"replies sent: {len(self.meter.sent)}, requests dropped while the meter was "
              f"silent: {self.meter.dropped}")

    def close(self):
        if self.monitor:
            self.monitor.connection.close()
        self.meter.close()
        self.guest.close()


def replug_once(setup):
    """One boot with the replug: its checks, and whether QEMU crashed."""
    run = ReplugRun(setup)
    try:
        try:
            run.steps()
        except RigError as error:
            run.checks.check("the rig went on to its end", False, str(error))
        crashed = bool(run.checks.failed) and run.emulator_crashed()
        if run.checks.failed and not crashed:
            run.print_state()
    finally:
        run.close()
    return run.checks, crashed


def replug(args):
    setup = Setup(args, usb=True)
    try:
        for run in range(1, REPLUG_RUNS + 1):
            checks, crashed = replug_once(setup)
            if not crashed:
                break
            again = (f"running the replug again (run {run + 1} of at most {REPLUG_RUNS})"
                     if run < REPLUG_RUNS else f"no run left after {REPLUG_RUNS}")
            print(f"QEMU itself crashed (SIGSEGV, exit status {EMULATOR_CRASH}), not the "
                  f"logger: {again}", flush=True)
    finally:
        setup.close()
    print(f"replug: {checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


def run(args):
    if args.seed is None:
        args.seed = int(time.time())
    return replug(args) if args.replug else power_cuts(args)


OPTIONS = {
    "--logger": dict(required=True, help="the statically linked logger"),
    "--sim": dict(required=True, help="the statically linked meter-sim"),
    "--tmux": dict(default="tmux"),
    "--accel": dict(default="tcg", help="QEMU's accelerator (kvm:tcg where /dev/kvm may be "
                                        "used)"),
    "--cuts": dict(type=int, default=12),
    "--seed": dict(type=int, default=None),
    "--moments": dict(nargs="*", choices=sorted(set(MOMENTS)), help="cut at these moments only"),
    "--modes": dict(nargs="*", choices=list(MODES), help="these modes only"),
    "--replug": dict(action="store_true", help="the replug instead of cuts"),
}


if __name__ == "__main__":
    rig_command.main(__doc__, OPTIONS, run)

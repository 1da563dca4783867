#!/usr/bin/env python3
"""The meter link on a real serial driver: a Linux guest's 16550 UART in QEMU.

The guest is the machine's own kernel with an initramfs made here from a static busybox and
the static guest program, which runs the meter link against /dev/ttyS1 and reports what it
sees on its console (ttyS0, QEMU's standard output) as "RIG ..." lines. This script plays the
meter on the far end of the guest's second UART (a QEMU socket character device in telnet
mode, the only one that can carry a break) and reads the UART's line-control and
modem-control registers over QMP, to check the line as the meter sees it. Guest and host keep
step: the guest prints "RIG READY-n" and waits; the host does its part and answers "GO-n" on
the guest's console. Nothing on either side waits on a guess of how long the other takes.

Then the guest opens a UART node with no hardware behind it (ttyS2), and a USB serial adapter:
QEMU's emulated FTDI chip on an xHCI controller, with the kernel's own USB modules loaded from
/lib/modules; the host plays the meter on its far end too. Where the modules are missing, the
adapter's checks are reported as skipped.

Exit status: 0 when every check passed, 1 when one failed or the guest did not keep step,
77 (skipped) when QEMU, the kernel, a static busybox or cpio cannot be had.
"""

import argparse
import glob
import json
import lzma
import os
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77

STEP_SECONDS = 20.0  # the longest the guest may take between two steps of the dialogue
RIG_SECONDS = 60.0  # the longest the whole rig may take, boot included

# Telnet commands as QEMU's socket device understands them.
IAC, BREAK, WILL, DONT = 0xFF, 0xF3, 0xFB, 0xFE

# The second UART's registers in I/O space.
LCR_PORT, MCR_PORT = 0x2FB, 0x2FC
MCR_DTR, MCR_RTS = 0x01, 0x02

REQUEST = b"D\r"
# The line settings as the guest reads them back: 1200 bit/s, 7 data bits, no parity, 2 stop.
PROGRAM_SETTINGS = "speed=1200 data=7 parity=none stop=2"

# Replies that the meter link must hand over byte for byte: line ends, NUL, Ctrl-Z and tab
# that a terminal would translate, 0xFF (which the driver's in-band marking doubles), bytes
# with the top bit set although the line has 7 data bits, and 0xFF 0x00 0x00 as plain data,
# which is exactly how the driver marks a break.
REPLY_CONTROLS = bytes([0xFF, 0x80, 0x0D, 0x0A, 0x00, 0x1A, 0x09]) + b"1.234V" + bytes([0xFE])
REPLY_HIGH_BITS = (bytes([0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC1, 0xB2, 0x7F, 0x81, 0x20]) + b"DC"
                   + bytes([0xFF, 0x0D]))
REPLY_AFTER_BREAK = b"+0.5012E+0 VDC"
REPLY_AFTER_REOPEN = b"-1.0000E-3 ADC"
REPLY_THROUGH_USB = bytes([0xFF, 0x00, 0x00, 0xB5]) + b"+12.34 mV" + bytes([0x0D])
STALE_INPUT = b"STALE!"
PARTIAL_REPLY = b"+0.12"


class RigError(Exception):
    """The guest or QEMU did not keep step; the rig cannot go on."""


class Skip(Exception):
    """Something the rig needs is not on this machine."""


class Deadline:
    def __init__(self, seconds):
        self.end = time.monotonic() + seconds

    def remaining(self, cap=None):
        left = self.end - time.monotonic()
        return max(0.0, left if cap is None else min(left, cap))


# ---------------------------------------------------------------------------------------------
# The guest: kernel, initramfs and the QEMU command line.

def is_static_elf(path):
    """True for an ELF executable without a program interpreter (statically linked)."""
    with open(path, "rb") as f:
        header = f.read(64)
        if header[:4] != b"\x7fELF" or header[4] != 2:
            return False
        phoff = int.from_bytes(header[32:40], "little")
        phentsize = int.from_bytes(header[54:56], "little")
        phnum = int.from_bytes(header[56:58], "little")
        f.seek(phoff)
        table = f.read(phentsize * phnum)
    pt_interp = 3
    return all(int.from_bytes(table[i * phentsize:i * phentsize + 4], "little") != pt_interp
               for i in range(phnum))


def version_key(path):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", path)]


def find_kernel(pattern):
    kernels = sorted(glob.glob(pattern), key=version_key)
    for kernel in reversed(kernels):
        if os.access(kernel, os.R_OK):
            return kernel
    raise Skip(f"no readable kernel matches {pattern} (Debian package linux-image-amd64)")


def find_tools():
    qemu = shutil.which("qemu-system-x86_64")
    if not qemu:
        raise Skip("qemu-system-x86_64 not found (Debian package qemu-system-x86)")
    busybox = next((p for p in ("/bin/busybox", "/usr/bin/busybox", shutil.which("busybox"))
                    if p and os.path.exists(p) and is_static_elf(p)), None)
    if not busybox:
        raise Skip("no statically linked busybox (Debian package busybox-static)")
    cpio = shutil.which("cpio")
    if not cpio:
        raise Skip("cpio not found (Debian package cpio)")
    return qemu, busybox, cpio


def bootable_kernel(kernel, cache_dir):
    """The kernel as an ELF vmlinux, which QEMU boots through its PVH entry in about half the
    time of the compressed image; the compressed image itself when it holds no xz stream."""
    info = os.stat(kernel)
    cached = os.path.join(cache_dir, f"{os.path.basename(kernel)}-{info.st_size}-"
                                     f"{int(info.st_mtime)}.vmlinux")
    if os.path.exists(cached):
        return cached
    with open(kernel, "rb") as f:
        image = f.read()
    start = image.find(b"\xfd7zXZ\x00")
    if start < 0:
        return kernel
    try:
        elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(image[start:])
    except lzma.LZMAError:
        return kernel
    if elf[:4] != b"\x7fELF":
        return kernel
    partial = f"{cached}.{os.getpid()}.part"
    with open(partial, "wb") as f:
        f.write(elf)
    os.replace(partial, cached)
    return cached


# The USB serial adapter's drivers: the xHCI controller and the FTDI chip's driver.
USB_MODULES = ("xhci-pci", "ftdi_sio")
USB_ADAPTER = "/dev/ttyUSB0"
USB_SETTLE_TENTHS = 100  # the longest the guest waits for the adapter to show up, in 0.1 s

INIT_SCRIPT = """#!/bin/busybox sh
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox mount -t proc proc /proc
adapter=-
if [ -d /modules ]; then
    for module in /modules/*.ko; do /bin/busybox insmod "$module"; done
    adapter={adapter}
    for tenth in $(/bin/busybox seq {settle}); do
        [ -e $adapter ] && break
        /bin/busybox sleep 0.1
    done
fi
/bin/rig-guest /dev/ttyS1 /dev/ttyS2 $adapter
echo "RIG EXIT $?"
/bin/busybox poweroff -f
"""


def kernel_modules(kernel, names):
    """The module files for `names` and everything they need, in loading order, from the
    kernel's own module tree; None when they are not all there as plain or xz files."""
    version = os.path.basename(kernel).removeprefix("vmlinuz-")
    tree = os.path.join("/lib/modules", version)
    try:
        with open(os.path.join(tree, "modules.dep")) as f:
            needs = {}
            for line in f:
                module, _, deps = line.partition(":")
                needs[module] = deps.split()
    except OSError:
        return None
    by_name = {re.sub(r"\.ko(\.xz)?$", "", os.path.basename(m)).replace("_", "-"): m
               for m in needs}
    order = []
    for name in names:
        module = by_name.get(name.replace("_", "-"))
        if module is None:
            return None
        # modules.dep lists a module's needs with the one to load first last.
        for wanted in list(reversed(needs[module])) + [module]:
            if wanted not in order:
                order.append(wanted)
    if not all(m.endswith((".ko", ".ko.xz")) for m in order):
        return None
    return [os.path.join(tree, m) for m in order]


def usb_modules(kernel):
    return kernel_modules(kernel, USB_MODULES)


def copy_modules(root, modules):
    """The module files, uncompressed, as /modules/NN-name.ko in loading order."""
    os.makedirs(os.path.join(root, "modules"))
    for index, module in enumerate(modules):
        with open(module, "rb") as f:
            content = f.read()
        if module.endswith(".xz"):
            content = lzma.decompress(content)
        name = re.sub(r"\.ko(\.xz)?$", ".ko", os.path.basename(module))
        with open(os.path.join(root, "modules", f"{index:02d}-{name}"), "wb") as f:
            f.write(content)


def pack_initramfs(cpio, root, image):
    """The folder `root` as a newc cpio archive at `image`."""
    names = ["."] + sorted(os.path.relpath(os.path.join(d, n), root)
                           for d, dirs, files in os.walk(root) for n in dirs + files)
    with open(image, "wb") as out:
        subprocess.run([cpio, "-o", "-H", "newc", "--quiet"], cwd=root, check=True, stdout=out,
                       input="\n".join(names).encode())
    return image


def build_initramfs(busybox, guest, cpio, work, modules):
    root = os.path.join(work, "root")
    for folder in ("bin", "dev", "proc"):
        os.makedirs(os.path.join(root, folder))
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    shutil.copy(guest, os.path.join(root, "bin", "rig-guest"))
    if modules:
        copy_modules(root, modules)
    with open(os.path.join(root, "init"), "w") as f:
        f.write(INIT_SCRIPT.format(adapter=USB_ADAPTER, settle=USB_SETTLE_TENTHS))
    for path in ("init", "bin/busybox", "bin/rig-guest"):
        os.chmod(os.path.join(root, path), 0o755)
    return pack_initramfs(cpio, root, os.path.join(work, "initramfs.cpio"))


def qemu_command(qemu, kernel, initramfs, meter_listener, qmp_listener, usb_listener):
    usb = [] if usb_listener is None else [
        "-device", "qemu-xhci,id=xhci",
        "-chardev", f"socket,id=usbmeter,fd={usb_listener},server=on,wait=off",
        "-device", "usb-serial,bus=xhci.0,chardev=usbmeter,always-plugged=on",
    ]
    return [
        qemu, "-machine", "pc,accel=tcg", "-cpu", "max", "-m", "256", "-smp", "1",
        "-nodefaults", "-no-reboot", "-display", "none", "-monitor", "none",
        "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
        # Telnet processing (IAC IAC, IAC BREAK) happens only on QEMU's server side.
        "-chardev", f"socket,id=meter,fd={meter_listener},server=on,wait=off,telnet=on",
        "-serial", "chardev:meter",
        "-chardev", f"socket,id=qmp,fd={qmp_listener},server=on,wait=off",
        "-mon", "chardev=qmp,mode=control",
        *usb,
        "-kernel", kernel, "-initrd", initramfs,
        # A third UART node, ttyS2, with no hardware behind it.
        "-append", "console=ttyS0 quiet loglevel=1 panic=-1 8250.nr_uarts=3",
    ]


def connected_listener(path):
    """A listening socket with this script's connection already queued on it. QEMU is handed
    the listener and accepts the queued connection when it starts: no race, no waiting for a
    socket file to appear."""
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    connection.connect(path)
    os.set_inheritable(listener.fileno(), True)
    return listener, connection


# ---------------------------------------------------------------------------------------------
# The three channels to the running guest.

class GuestConsole:
    """The guest's console: its "RIG ..." lines, in order, and the whole transcript."""

    def __init__(self, stream):
        self.stream = stream
        self.selector = selectors.DefaultSelector()
        self.selector.register(stream, selectors.EVENT_READ)
        self.pending = b""
        self.transcript = []
        self.lines = []  # "RIG ..." lines not yet taken
        self.ended = False

    def _read_some(self, timeout):
        if self.ended or not self.selector.select(timeout):
            return
        chunk = os.read(self.stream.fileno(), 4096)
        if not chunk:
            self.ended = True
            return
        self.pending += chunk
        *complete, self.pending = self.pending.split(b"\n")
        for raw in complete:
            line = raw.decode("ascii", "replace").rstrip("\r")
            self.transcript.append(line)
            if line.startswith("RIG "):
                self.lines.append(line[4:])

    def take(self, pattern, deadline):
        """Waits for the next "RIG" line and returns its match with `pattern`. The guest's
        WAITING lines (what a waiting read has received so far) are passed over; any other
        line that does not match means that guest and host are out of step."""
        regex = re.compile(pattern)
        while True:
            while self.lines:
                line = self.lines.pop(0)
                found = regex.fullmatch(line)
                if found:
                    return found
                if not line.startswith("WAITING"):
                    raise RigError(f"expected '{pattern}' from the guest, it said '{line}'")
            if self.ended:
                raise RigError(f"the guest's console ended while waiting for '{pattern}'")
            if deadline.remaining() == 0:
                raise RigError(f"timed out waiting for '{pattern}' from the guest")
            self._read_some(deadline.remaining(1.0))

    def drain(self, seconds):
        """Takes in what else the console says within `seconds`, for a failure's transcript."""
        deadline = Deadline(seconds)
        while not self.ended and deadline.remaining() > 0:
            self._read_some(deadline.remaining())


class Meter:
    """The meter's end of the guest's second UART: a telnet stream whose data bytes 0xFF
    are doubled and in which IAC BREAK stands for a break on the line."""

    def __init__(self, connection, telnet=True):
        self.connection = connection
        self.telnet = telnet
        self.negotiating = telnet
        self.raw = b""
        self.received = b""  # every data byte the guest sent, in order
        self.consumed = 0
        self.requests = 0  # the requests taken from the line

    def _strip_negotiation(self):
        # QEMU opens with a few option triples (IAC WILL/DO x); the guest sends nothing before
        # its first request, so the negotiation is exactly the stream's leading triples.
        while self.negotiating and self.raw:
            if self.raw[0] != IAC:
                self.negotiating = False
            elif len(self.raw) >= 3 and WILL <= self.raw[1] <= DONT:
                self.raw = self.raw[3:]
            else:
                return
        if not self.negotiating:
            self.received += self.raw
            self.raw = b""

    def _receive(self, deadline):
        self.connection.settimeout(max(deadline.remaining(1.0), 0.01))
        try:
            chunk = self.connection.recv(4096)
        except socket.timeout:
            return
        if not chunk:
            raise RigError("QEMU closed the meter's socket")
        self.raw += chunk
        self._strip_negotiation()

    def take(self, count, deadline):
        """The next `count` bytes that the guest sent."""
        while len(self.received) - self.consumed < count:
            if deadline.remaining() == 0:
                got = self.received[self.consumed:]
                raise RigError(f"expected {count} bytes from the guest, got {hex_bytes(got)}")
            self._receive(deadline)
        taken = self.received[self.consumed:self.consumed + count]
        self.consumed += count
        return taken

    def drain(self, deadline):
        """Takes in whatever else the guest sent, until QEMU closes the line (the guest has
        powered off) or the deadline passes; for the final tally only."""
        while deadline.remaining() > 0:
            self.connection.settimeout(max(deadline.remaining(), 0.01))
            try:
                chunk = self.connection.recv(4096)
            except socket.timeout:
                return
            if not chunk:
                return
            self.raw += chunk
            self._strip_negotiation()

    def send(self, data):
        self.connection.sendall(data.replace(bytes([IAC]), bytes([IAC, IAC])) if self.telnet
                                else data)

    def send_break(self):
        self.connection.sendall(bytes([IAC, BREAK]))


class Monitor:
    """QEMU's machine protocol, used to read the UART's registers as the line sees them."""

    def __init__(self, connection, deadline):
        self.connection = connection
        self.buffer = b""
        self.events = []  # events that came in while a command waited for its answer
        self._message(deadline)  # the greeting
        self._execute("qmp_capabilities", deadline)

    def _message(self, deadline):
        while b"\n" not in self.buffer:
            self.connection.settimeout(max(deadline.remaining(), 0.01))
            try:
                chunk = self.connection.recv(4096)
            except socket.timeout:
                raise RigError("QEMU's monitor did not answer") from None
            if not chunk:
                raise RigError("QEMU's monitor closed")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def _execute(self, command, deadline, **arguments):
        request = {"execute": command}
        if arguments:
            request["arguments"] = arguments
        self.connection.sendall(json.dumps(request).encode() + b"\n")
        while True:
            reply = self._message(deadline)
            if "error" in reply:
                raise RigError(f"QMP {command}: {reply['error']}")
            if "return" in reply:
                return reply["return"]
            self.events.append(reply)

    def execute(self, command, deadline, **arguments):
        return self._execute(command, deadline, **arguments)

    def wait_event(self, name, deadline):
        """The next event `name`, also one that came in while a command waited."""
        while True:
            for event in self.events:
                if event.get("event") == name:
                    self.events.remove(event)
                    return event
            self.events.append(self._message(deadline))

    def read_port(self, address, deadline):
        text = self._execute("human-monitor-command", deadline,
                             **{"command-line": f"i /b {address:#x}"})
        found = re.search(r"=\s*(0x[0-9a-fA-F]+)", text)
        if not found:
            raise RigError(f"unexpected monitor answer {text!r}")
        return int(found.group(1), 16)


# ---------------------------------------------------------------------------------------------
# The checks.

class Checks:
    def __init__(self):
        self.results = []

    def check(self, name, ok, detail=""):
        self.results.append((name, bool(ok)))
        print(f"{'PASS' if ok else 'FAIL'} {name}{': ' + detail if detail else ''}", flush=True)
        return ok

    @property
    def failed(self):
        return sum(1 for _, ok in self.results if not ok)

    @property
    def passed(self):
        return sum(1 for _, ok in self.results if ok)


def hex_bytes(data):
    return data.hex(" ") if data else "(none)"


def describe_lcr(lcr):
    stop = 2 if lcr & 0x04 else 1
    parity = "none" if not lcr & 0x08 else "set"
    return f"LCR {lcr:#04x}: {5 + (lcr & 0x03)} data bits, parity {parity}, {stop} stop bits"


class Rig:
    def __init__(self, console, meter, monitor, go, checks, usb_meter=None, usb_missing=""):
        self.console, self.meter, self.monitor, self.checks = console, meter, monitor, checks
        self.usb_meter, self.usb_missing = usb_meter, usb_missing
        self.go = go  # tells the guest to go on past its READY-n
        self.step = lambda: Deadline(STEP_SECONDS)

    def ready(self, number):
        self.console.take(f"READY-{number}", self.step())

    def check_lines(self, name, want_dtr, want_rts):
        mcr = self.monitor.read_port(MCR_PORT, self.step())
        dtr, rts = bool(mcr & MCR_DTR), bool(mcr & MCR_RTS)
        state = f"MCR {mcr:#04x}: DTR {'on' if dtr else 'off'}, RTS {'on' if rts else 'off'}"
        self.checks.check(name, (dtr, rts) == (want_dtr, want_rts), state)

    def guest_report(self, key):
        return self.console.take(f"{key} (.*)", self.step()).group(1)

    def take_request(self, name, meter=None):
        meter = meter or self.meter
        request = meter.take(len(REQUEST), self.step())
        meter.requests += 1
        self.checks.check(name, request == REQUEST, hex_bytes(request))

    def answer_request(self, name, reply):
        self.take_request(f"{name}: the request on the line is exactly 44 0d")
        self.meter.send(reply)

    def check_reply(self, name, key, wanted):
        result = self.guest_report(key)
        self.checks.check(name, result == "reply " + wanted.hex(),
                          f"sent {wanted.hex()}, guest read {result}")

    def opening(self):
        opened = self.guest_report("OPENED")
        if not self.checks.check("the link opens COM2 on /dev/ttyS1", opened == "ok", opened):
            raise RigError("the link did not open; nothing else can be checked")
        kind = self.guest_report("PORT-KIND")
        self.checks.check("the opening takes the real-port branch, not the pseudo-terminal one",
                          kind == "real-port", kind)
        self.ready(1)
        lcr = self.monitor.read_port(LCR_PORT, self.step())
        # Bit 4 (even parity) means nothing while bit 3 (parity on) is off.
        self.checks.check("the UART frames 7 data bits, no parity, 2 stop bits",
                          lcr & 0xEF == 0x06, describe_lcr(lcr))
        self.check_lines("DTR asserted and RTS off while open", True, False)
        self.go(1)
        settings = self.guest_report("SETTINGS")
        self.checks.check("settings read back exactly: 1200 bit/s, 7 data bits, no parity, "
                          "2 stop bits", settings == PROGRAM_SETTINGS,
                          settings)
        counters = self.guest_report("COUNTERS")
        self.checks.check("the error counters are read without failure", counters.startswith("ok "),
                          counters)

    def exchanges(self):
        self.answer_request("exchange 1", REPLY_CONTROLS)
        self.check_reply("reply with CR, LF, NUL, Ctrl-Z, tab, 0xFF comes back byte for byte",
                         "RESULT-1",
                         REPLY_CONTROLS)
        self.answer_request("exchange 2", REPLY_HIGH_BITS)
        self.check_reply("reply with top bits set and 0xFF 0x00 0x00 as data comes back byte for "
                         "byte", "RESULT-2", REPLY_HIGH_BITS)

    def break_between_reads(self):
        self.ready(3)
        self.meter.send_break()
        self.go(3)
        self.console.take("BREAK-SEEN-3", self.step())
        self.meter.send(REPLY_AFTER_BREAK)
        first = self.guest_report("RESULT-3")
        self.checks.check("a break between reads fails the next read with 57",
                          first == "failure 57", first)
        second = self.guest_report("RESULT-3")
        # The failed read must have taken nothing: the next one starts at the break (whose
        # character may be kept, marked with its top bit) or at the first byte after it.
        untouched = {"reply " + REPLY_AFTER_BREAK.hex(),
                     "reply " + (b"\x80" + REPLY_AFTER_BREAK[:13]).hex()}
        self.checks.check("that failed read took nothing", second in untouched,
                          f"sent {REPLY_AFTER_BREAK.hex()} after the break, "
                          f"the next read got {second}")

    def break_while_waiting(self):
        self.ready(4)
        self.go(4)
        self.console.take(r"WAITING-4 rx=\d+", self.step())
        self.meter.send(PARTIAL_REPLY)
        self.console.take(f"WAITING-4 rx={len(PARTIAL_REPLY)}", self.step())
        self.meter.send_break()
        result = self.guest_report("RESULT-4")
        # Soon after the break: a read that waited out its time limit would fail with 24.
        self.checks.check("a break while a read waits fails that read with 57 within the"
                          " line time of its missing characters",
                          result.split(" ms=")[0] == "failure 57", result)

    def closing(self):
        self.ready(5)
        self.check_lines("DTR and RTS dropped after close", False, False)
        self.go(5)

    def reopening(self):
        self.ready(6)
        self.meter.send(STALE_INPUT)
        self.go(6)
        self.ready(7)
        self.check_lines("DTR asserted and RTS off after opening again", True, False)
        self.go(7)
        self.answer_request("exchange after opening again", REPLY_AFTER_REOPEN)
        self.check_reply("input received before the opening is never delivered", "RESULT-7",
                         REPLY_AFTER_REOPEN)

    def close_after_send(self):
        self.ready(8)
        self.take_request("close right after sendLine still sends the whole request")
        self.check_lines("DTR and RTS dropped after that close", False, False)
        self.go(8)

    def port_without_hardware(self):
        result = self.guest_report("ABSENT-OPENED")
        self.checks.check("a UART node without hardware behind it fails with 68",
                          result == "failure 68", result)

    def usb_adapter(self):
        if self.usb_meter is None:
            print(f"SKIP the USB serial adapter: {self.usb_missing}", flush=True)
            return
        opened = self.guest_report("USB-OPENED")
        if not self.checks.check("the link opens the USB serial adapter", opened == "ok", opened):
            return
        kind = self.guest_report("USB-KIND")
        self.checks.check("the adapter takes the real-port branch", kind == "real-port", kind)
        settings = self.guest_report("USB-SETTINGS")
        self.checks.check("the adapter's settings read back exactly: 1200 bit/s, 7 data bits, "
                          "no parity, 2 stop bits",
                          settings == PROGRAM_SETTINGS, settings)
        self.take_request("the request through the adapter is exactly 44 0d", self.usb_meter)
        self.usb_meter.send(REPLY_THROUGH_USB)
        self.check_reply("a reply through the adapter comes back byte for byte", "USB-RESULT",
                         REPLY_THROUGH_USB)

    def ending(self):
        done = self.guest_report("DONE")
        self.checks.check("the guest program ran to its end", done == "ok", done)
        status = self.console.take(r"EXIT (\d+)", self.step()).group(1)
        self.checks.check("the guest program exits with 0", status == "0", f"exit status {status}")
        self.meter.drain(Deadline(self.step().remaining(5.0)))
        everything = self.meter.received
        self.checks.check("nothing but the requests went out on the line",
                          everything == REQUEST * self.meter.requests,
                          f"{self.meter.requests} requests, the line carried "
                          f"{hex_bytes(everything)}")

    def run(self):
        self.opening()
        self.exchanges()
        self.break_between_reads()
        self.break_while_waiting()
        self.closing()
        self.reopening()
        self.close_after_send()
        self.port_without_hardware()
        self.usb_adapter()
        self.ending()


# ---------------------------------------------------------------------------------------------

def stop_qemu(guest):
    """QEMU ends by itself once the guest powers off; it is killed when it does not."""
    try:
        guest.wait(timeout=2)
    except subprocess.TimeoutExpired:
        guest.kill()
        guest.wait()
    for stream in (guest.stdin, guest.stdout):
        try:
            stream.close()
        except BrokenPipeError:
            pass


def run(args):
    started = time.monotonic()
    qemu, busybox, cpio = find_tools()
    kernel = find_kernel(args.kernel)
    if not os.path.isfile(args.guest):
        raise RigError(f"no guest program at {args.guest}")
    if not is_static_elf(args.guest):
        raise RigError(f"{args.guest} is not statically linked")
    os.makedirs(args.work_dir, exist_ok=True)
    bootable = bootable_kernel(kernel, args.work_dir)
    checks = Checks()
    # Socket paths must stay short (108 bytes), so the sockets live in a fresh /tmp folder.
    modules = usb_modules(kernel)
    usb_missing = "" if modules else (f"the modules {', '.join(USB_MODULES)} of "
                                      f"{os.path.basename(kernel)} are not on this machine")
    with tempfile.TemporaryDirectory(prefix="dmm-rig-") as work:
        initramfs = build_initramfs(busybox, args.guest, cpio, work, modules)
        meter_listener, meter_connection = connected_listener(os.path.join(work, "meter"))
        qmp_listener, qmp_connection = connected_listener(os.path.join(work, "qmp"))
        listeners = [meter_listener, qmp_listener]
        usb_connection = None
        if modules:
            usb_listener, usb_connection = connected_listener(os.path.join(work, "usb"))
            listeners.append(usb_listener)
        deadline = Deadline(RIG_SECONDS)
        booted = time.monotonic()
        guest = subprocess.Popen(
            qemu_command(qemu, bootable, initramfs, meter_listener.fileno(), qmp_listener.fileno(),
                         usb_listener.fileno() if modules else None),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            pass_fds=tuple(listener.fileno() for listener in listeners))
        for listener in listeners:
            listener.close()
        console = GuestConsole(guest.stdout)
        boot_seconds = None
        try:
            meter = Meter(meter_connection)
            monitor = Monitor(qmp_connection, deadline)

            def go(number):
                try:
                    guest.stdin.write(f"GO-{number}\n".encode())
                    guest.stdin.flush()
                except BrokenPipeError:
                    raise RigError("QEMU has ended") from None

            usb_meter = Meter(usb_connection, telnet=False) if usb_connection else None
            rig = Rig(console, meter, monitor, go, checks, usb_meter, usb_missing)
            rig.step = lambda: Deadline(deadline.remaining(STEP_SECONDS))
            console.take("START", rig.step())
            boot_seconds = time.monotonic() - booted
            rig.run()
        except RigError as error:
            console.drain(0.5)
            print(f"FAIL the rig could not go on: {error}")
            print("guest console:\n  " + "\n  ".join(console.transcript[-40:]))
            checks.results.append(("dialogue", False))
        finally:
            if args.transcript:
                print("guest console:\n  " + "\n  ".join(console.transcript))
            stop_qemu(guest)
            meter_connection.close()
            qmp_connection.close()
            if usb_connection:
                usb_connection.close()
    kernel_kind = "vmlinux via PVH" if bootable != kernel else "compressed image"
    if boot_seconds is not None:
        print(f"figure: boot to the guest program {boot_seconds:.2f} s "
              f"({os.path.basename(kernel)}, {kernel_kind})")
    print(f"figure: whole rig {time.monotonic() - started:.2f} s")
    print(f"rig: {checks.passed} passed, {checks.failed} failed")
    return 0 if checks.failed == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", required=True, help="the statically linked guest program")
    parser.add_argument("--work-dir", required=True, help="where the unpacked kernel is kept")
    parser.add_argument("--kernel", default="/boot/vmlinuz-*", help="glob for the guest kernel")
    parser.add_argument("--transcript", action="store_true", help="print the guest's console")
    args = parser.parse_args()
    try:
        return run(args)
    except Skip as reason:
        print(f"SKIPPED: {reason}")
        return SKIPPED
    except RigError as error:
        print(f"FAIL: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())

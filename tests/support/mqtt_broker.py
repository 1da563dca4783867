"""A real Mosquitto broker for the tests, on 127.0.0.1 at a free port with a configuration of
its own in the test's folder (persistence on, there too), and a recording subscriber.

Broker(folder).start() runs it; with users={name: password} it takes only those (a password
file made with mosquitto_passwd), with tls=True it speaks TLS only, with a CA and a server
certificate made by openssl in the folder (ca_file names the CA a client should trust).
kill() is SIGKILL, stop() SIGTERM; start() again brings it back on the same port with what it
saved. Recorder(broker, topics) runs mosquitto_sub -v with a session of its own (QoS 1, kept
by the broker across its restarts) and reads back what arrived.

available() says whether the programs are there; a test without them is skipped (77).
"""

import getpass
import os
import shutil
import signal
import socket
import subprocess
import threading
import time
from pathlib import Path

PROGRAMS = ("mosquitto", "mosquitto_sub", "mosquitto_pub", "mosquitto_passwd", "openssl")
START_TIMEOUT = 20.0
SAVE_INTERVAL_S = 1  # the broker saves what it holds this often, so a SIGKILL loses little


def broker_program():
    return shutil.which("mosquitto") or (
        "/usr/sbin/mosquitto" if os.path.exists("/usr/sbin/mosquitto") else None)


def available():
    return broker_program() is not None and all(
        shutil.which(name) for name in PROGRAMS if name != "mosquitto")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(condition, what, timeout):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def accepts_connections(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def make_certificates(folder):
    """A CA and a server certificate for 127.0.0.1 signed by it; returns the CA's path."""
    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=folder, check=True, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=dmmprn test CA", "-keyout", "ca.key", "-out", "ca.crt")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server.key", "-out", "server.csr")
    (folder / "server.ext").write_text("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.crt")
    return folder / "ca.crt"


class Broker:
    def __init__(self, folder, users=None, tls=False, acl=None, port=None):
        self.folder = Path(folder) / f"broker-{id(self)}"
        self.folder.mkdir(parents=True)
        self.port = port or free_port()
        self.process = None
        self.ca_file = make_certificates(self.folder) if tls else None
        lines = [
            f"listener {self.port} 127.0.0.1",
            "persistence true",
            f"persistence_location {self.folder}/",
            f"autosave_interval {SAVE_INTERVAL_S}",
            # A recording subscriber behind a fast run must not see messages dropped (with 0,
            # "no limit", this broker drops a client whose publish it denies).
            "max_queued_messages 1000000",
            "log_dest stderr",
            # As root the broker would become the user mosquitto, who cannot write here.
            f"user {getpass.getuser()}",
        ]
        if users:
            password_file = self.folder / "passwords"
            password_file.touch()
            for name, password in users.items():
                subprocess.run(["mosquitto_passwd", "-b", str(password_file), name, password],
                               check=True, capture_output=True)
            lines += ["allow_anonymous false", f"password_file {password_file}"]
        else:
            lines.append("allow_anonymous true")
        if acl:
            acl_file = self.folder / "acl"
            acl_file.write_text(acl)
            lines.append(f"acl_file {acl_file}")
        if tls:
            lines += [f"cafile {self.folder / 'ca.crt'}", f"certfile {self.folder / 'server.crt'}",
                      f"keyfile {self.folder / 'server.key'}"]
        self.config = self.folder / "mosquitto.conf"
        self.config.write_text("\n".join(lines) + "\n")
        self.log = self.folder / "broker.log"

    def url(self, prefix, user=None):
        scheme = "mqtts" if self.ca_file else "mqtt"
        who = f"{user}@" if user else ""
        return f"{scheme}://{who}127.0.0.1:{self.port}/{prefix}"

    def start(self):
        with open(self.log, "ab") as log:
            self.process = subprocess.Popen([broker_program(), "-c", str(self.config)],
                                            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                            start_new_session=True)
        wait_until(lambda: self.process.poll() is not None or accepts_connections(self.port),
                   "the broker to listen", START_TIMEOUT)
        if self.process.poll() is not None:
            raise AssertionError(f"the broker ended at once:\n{self.log.read_text()}")
        return self

    def saved(self):
        """Whether the broker has written its database at least once."""
        return (self.folder / "mosquitto.db").exists()

    def _end(self, signal_number):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal_number)
            self.process.wait(timeout=START_TIMEOUT)
        self.process = None

    def kill(self):
        self._end(signal.SIGKILL)

    def stop(self):
        self._end(signal.SIGTERM)

    def client_arguments(self):
        arguments = ["-h", "127.0.0.1", "-p", str(self.port), "-V", "mqttv5"]
        if self.ca_file:
            arguments += ["--cafile", str(self.ca_file)]
        return arguments


class Recorder:
    """mosquitto_sub -v on `topics` with a session the broker keeps; lines() reads what came."""

    def __init__(self, broker, topics, folder, user=None, password=None):
        self.broker = broker
        self.output = Path(folder) / f"recorded-{id(self)}.txt"
        self.probe = f"dmmprn-test-probe/{id(self)}"
        credentials = ["-u", user, "-P", password] if user else []
        arguments = ["mosquitto_sub", *broker.client_arguments(), *credentials, "-q", "1",
                     "-c", "-i", f"recorder-{os.getpid()}-{id(self)}", "-v", "-t", self.probe]
        for topic in topics:
            arguments += ["-t", topic]
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.DEVNULL, start_new_session=True)
        self.credentials = credentials
        self._wait_for_subscription()

    def _wait_for_subscription(self):
        """Publishes to its probe topic until the probe shows it is subscribed."""
        def probed():
            subprocess.run(["mosquitto_pub", *self.broker.client_arguments(), *self.credentials,
                            "-q", "1", "-t", self.probe, "-m", "probe"], capture_output=True,
                           timeout=10)
            return any(line.startswith(self.probe.encode()) for line in self.raw_lines())
        wait_until(probed, "the recorder's subscription", START_TIMEOUT)

    def raw_lines(self):
        return self.output.read_bytes().splitlines()

    def messages(self, topic):
        """The payloads that arrived on `topic`, in order."""
        start = topic.encode() + b" "
        return [line[len(start):] for line in self.raw_lines() if line.startswith(start)]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class CuttableLink:
    """A TCP relay on 127.0.0.1 to `port`, as the network between the viewer and the broker.
    cut() makes it swallow whatever comes, both ways, without closing anything, as a cut cable
    does; a connection that saw the cut stays so (its lost bytes are not sent again, as TCP
    would, so it could not go on), and its ends learn of it only from their keep-alive.
    mend() lets new connections through again."""

    def __init__(self, port):
        self.target = port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.cuts = 0
        self.cut_now = False
        self.sockets = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            self.sockets.append(client)
            if self.cut_now:
                threading.Thread(target=self._relay, args=(client, None, -1),
                                 daemon=True).start()
                continue
            try:
                server = socket.create_connection(("127.0.0.1", self.target))
            except OSError:
                client.close()
                continue
            self.sockets.append(server)
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self._relay, args=(source, sink, self.cuts),
                                 daemon=True).start()

    def _alive(self, made_after_cuts):
        return not self.cut_now and made_after_cuts == self.cuts

    def _relay(self, source, sink, made_after_cuts):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                if sink is not None and self._alive(made_after_cuts):
                    sink.sendall(data)
            if sink is not None and self._alive(made_after_cuts):
                sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    def cut(self):
        self.cuts += 1
        self.cut_now = True

    def mend(self):
        self.cut_now = False

    def close(self):
        self.listener.close()
        for connection in self.sockets:
            try:
                connection.close()
            except OSError:
                pass

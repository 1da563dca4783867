#!/usr/bin/env python3
"""dmmprn --mqtt and --json from the outside, against a real Mosquitto broker that each test
starts on 127.0.0.1 with its own configuration, and a real subscriber that records what
arrives. Skipped (77) where the broker's programs are missing.

Usage: check_mqtt.py DMMPRN
"""
import csv
import io
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
import mqtt_broker  # noqa: E402
from log_model import expected_log  # noqa: E402

PROGRAM = None
STEP_TIMEOUT = 30.0  # a refusal ends the program at once; a retry loop would never end
PREFIX = "lab/bench3/dmm1"
OPENING = (b"03-01-2000", b"09:00:00")
CLOSING = (b"03-01-2000", b"09:01:00")
# Quotes, backslashes, control bytes and bytes 0x80-0xFF among plain replies.
REPLIES = [
    b"DC  1.234   V\r",
    b"DC -0.512  mV\r",
    b"OH   O.L MOhm\r",
    b"\x1b]0;ow\x07<&>\"'\r\n",
    b"DC          V\r",
    b'a,"b"\\\x00\xff\xb5    \r',
    b"\x80\x81\xfe\xc3\xa9\xe2\x80\xa8\"\\\\\x7f\x01\r",
    b"DC  0.999   V\r",
]


def json_as_text(payload):
    """A JSON object with its numbers as the text they were written as, as a CSV holds them;
    raises for anything that is not valid UTF-8 JSON."""
    text = payload.decode("utf-8", errors="strict")
    return json.loads(text, parse_float=str, parse_int=str)


def csv_rows(data):
    return list(csv.DictReader(io.StringIO(data.decode("ascii"), newline="")))


def row_of(record):
    return {name: "" if value is None else value for name, value in record.items()}


class BrokerCase(unittest.TestCase):
    """A broker and recorders for each test, and the program run or followed beside them."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="dmmprn-mqtt-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.folder)]))
        self.brokers = []
        self.recorders = []
        self.addCleanup(self.tear_down)

    def tear_down(self):
        for recorder in self.recorders:
            recorder.stop()
        for broker in self.brokers:
            broker.kill()

    def broker(self, **options):
        broker = mqtt_broker.Broker(self.folder, **options).start()
        self.brokers.append(broker)
        return broker

    def recorder(self, broker, **options):
        recorder = mqtt_broker.Recorder(broker, [PREFIX + "/#"], self.folder, **options)
        self.recorders.append(recorder)
        return recorder

    def write_log(self, replies=REPLIES, name="DMM.PRN", ended=True):
        data = expected_log(OPENING, replies, b"USER ABORTED OPERATION" if ended else None,
                            CLOSING if ended else None)
        path = self.folder / name
        path.write_bytes(data)
        return path

    def run_program(self, *arguments, environment=None):
        return subprocess.run([PROGRAM, *map(str, arguments)], capture_output=True,
                              timeout=STEP_TIMEOUT, env={**os.environ, **(environment or {})})

    def retained(self, broker, topic, **credentials):
        """The retained message of `topic`, as a new subscriber gets it."""
        who = ["-u", credentials["user"], "-P", credentials["password"]] if credentials else []
        result = subprocess.run(["mosquitto_sub", *broker.client_arguments(), *who, "-t", topic,
                                 "-C", "1", "-W", "5", "--retained-only"],
                                capture_output=True, timeout=STEP_TIMEOUT)
        return result.stdout.rstrip(b"\n")

    def wait_for_readings(self, recorder, count):
        mqtt_broker.wait_until(lambda: len(recorder.messages(PREFIX + "/reading")) >= count,
                               f"{count} readings at the subscriber", STEP_TIMEOUT)
        return recorder.messages(PREFIX + "/reading")

    def follow(self, *arguments):
        process = subprocess.Popen([PROGRAM, "--follow", *map(str, arguments)],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        return process


class Mqtt(BrokerCase):
    def test_a_finished_log_arrives_once_in_order_as_its_csv_rows(self):
        broker = self.broker()
        recorder = self.recorder(broker)
        log = self.write_log()
        result = self.run_program("--mqtt", broker.url(PREFIX), "--csv", self.folder / "out.csv",
                                  log)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")  # no summary unless asked for
        mqtt_broker.wait_until(lambda: b"offline" in recorder.messages(PREFIX + "/status"),
                               "the viewer's offline status", STEP_TIMEOUT)
        readings = [json_as_text(payload) for payload in recorder.messages(PREFIX + "/reading")]
        rows = csv_rows((self.folder / "out.csv").read_bytes())
        self.assertEqual(len(rows), len(REPLIES))
        self.assertEqual([row_of(reading) for reading in readings], rows)
        self.assertEqual(list(readings[0]), list(rows[0]), "the CSV's columns, in their order")

        state = json_as_text(self.retained(broker, PREFIX + "/state"))
        self.assertEqual(state["run"], "2000-03-01T09:00:00")
        self.assertEqual(state["readings"], str(len(REPLIES)))
        self.assertEqual(state["last"], readings[-1])
        self.assertEqual((state["ended"], state["stop_reason"]), (True, "USER ABORTED OPERATION"))
        self.assertEqual(self.retained(broker, PREFIX + "/status"), b"offline")

    def test_every_message_is_valid_json_whatever_the_meter_sent(self):
        every_byte = [bytes([(13 * n + k) % 256 for k in range(14)]) for n in range(1, 60)]
        broker = self.broker()
        recorder = self.recorder(broker)
        log = self.write_log(every_byte)
        result = self.run_program("--mqtt", broker.url(PREFIX), "--json", "-", log)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.split(b"\n")
        self.assertEqual(lines[-1], b"")
        published = self.wait_for_readings(recorder, len(every_byte))
        self.assertEqual(published, lines[:-1], "the JSON lines are the published messages")
        for number, (payload, reply) in enumerate(zip(published, every_byte), start=1):
            record = json_as_text(payload)
            self.assertEqual(record["reading"], str(number))
            self.assertNotIn("\n", record["reply"])
        for payload in recorder.messages(PREFIX + "/state"):
            json_as_text(payload)

    def test_json_lines_of_a_finished_log_hold_the_csv_rows(self):
        log = self.write_log()
        result = self.run_program("--json", self.folder / "out.jsonl", "--csv", "-", log)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = (self.folder / "out.jsonl").read_bytes().split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual([row_of(json_as_text(line)) for line in lines[:-1]],
                         csv_rows(result.stdout))

    def test_a_viewer_started_again_goes_on_after_what_the_broker_holds(self):
        broker = self.broker()
        recorder = self.recorder(broker)
        first = self.write_log(REPLIES[:5], ended=False)
        self.assertEqual(self.run_program("--mqtt", broker.url(PREFIX), first).returncode, 0)
        # The same run, grown and ended: only what is new goes out.
        whole = self.write_log(REPLIES * 2)
        result = self.run_program("--mqtt", broker.url(PREFIX), whole)
        self.assertEqual(result.returncode, 0, result.stderr)
        mqtt_broker.wait_until(lambda: recorder.messages(PREFIX + "/status").count(b"offline") == 2,
                               "two ends", STEP_TIMEOUT)
        numbers = [int(json_as_text(p)["reading"]) for p in recorder.messages(PREFIX + "/reading")]
        self.assertEqual(numbers, list(range(1, 2 * len(REPLIES) + 1)))
        # Once more: nothing at all.
        self.assertEqual(self.run_program("--mqtt", broker.url(PREFIX), whole).returncode, 0)
        mqtt_broker.wait_until(lambda: recorder.messages(PREFIX + "/status").count(b"offline") == 3,
                               "three ends", STEP_TIMEOUT)
        self.assertEqual(len(recorder.messages(PREFIX + "/reading")), 2 * len(REPLIES))

    def test_a_broker_that_refuses_ends_the_program_with_1(self):
        users = {"meter": "right horse battery"}
        broker = self.broker(users=users)
        log = self.write_log()
        wrong = self.folder / "wrong"
        wrong.write_text("wrong staple\n")
        right = self.folder / "right"
        right.write_text("right horse battery\n")
        url = broker.url(PREFIX, user="meter")
        cases = {
            "wrong password file": (["--mqtt-password-file", wrong], {}, 1),
            "wrong password in the variable": ([], {"DMMPRN_MQTT_PASSWORD": "nope"}, 1),
            "no password": ([], {}, 1),
            "right password file": (["--mqtt-password-file", right], {}, 0),
            "right password in the variable":
                ([], {"DMMPRN_MQTT_PASSWORD": "right horse battery"}, 0),
        }
        for name, (options, environment, status) in cases.items():
            with self.subTest(name):
                os.environ.pop("DMMPRN_MQTT_PASSWORD", None)
                result = self.run_program("--mqtt", url, *options, log, environment=environment)
                self.assertEqual(result.returncode, status, result.stderr)
                if status:
                    # Mosquitto gives its MQTT 5 reason "Not authorized" for a wrong password.
                    self.assertIn(result.stderr.decode(), [
                        f"dmmprn: the MQTT broker 127.0.0.1:{broker.port} refused the "
                        f"connection: {reason}\n"
                        for reason in ("Not authorized", "Bad user name or password")])
        anonymous = self.run_program("--mqtt", broker.url(PREFIX), log)
        self.assertEqual(anonymous.returncode, 1)
        self.assertIn(b"refused the connection", anonymous.stderr)

    def test_a_topic_the_broker_does_not_allow_is_refused(self):
        broker = self.broker(users={"meter": "pw"},
                             acl=f"user meter\ntopic readwrite {PREFIX}/state\n"
                                 f"topic readwrite {PREFIX}/sync\ntopic readwrite {PREFIX}/status\n"
                                 f"topic read {PREFIX}/reading\n")
        log = self.write_log()
        result = self.run_program("--mqtt", broker.url(PREFIX, user="meter"), log,
                                  environment={"DMMPRN_MQTT_PASSWORD": "pw"})
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(result.stderr.decode(),
                         f"dmmprn: the MQTT broker 127.0.0.1:{broker.port} refused a message to "
                         f"{PREFIX}/reading: Not authorized\n")

    def test_an_untrusted_certificate_is_refused_and_a_named_ca_trusted(self):
        broker = self.broker(tls=True)
        log = self.write_log()
        result = self.run_program("--mqtt", broker.url(PREFIX), log)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(result.stderr.startswith(
            f"dmmprn: the MQTT broker 127.0.0.1:{broker.port} refused the connection: its "
            "certificate is not trusted".encode()), result.stderr)
        recorder = self.recorder(broker)
        trusted = self.run_program("--mqtt", broker.url(PREFIX), "--mqtt-ca", broker.ca_file, log)
        self.assertEqual(trusted.returncode, 0, trusted.stderr)
        self.assertEqual(len(self.wait_for_readings(recorder, len(REPLIES))), len(REPLIES))
        missing = self.run_program("--mqtt", broker.url(PREFIX), "--mqtt-ca",
                                   self.folder / "nowhere.crt", log)
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"the CA file cannot be read", missing.stderr)

    def test_an_unreachable_broker_is_tried_again_until_it_is_there(self):
        port = mqtt_broker.free_port()
        log = self.write_log()
        process = subprocess.Popen([PROGRAM, "--mqtt", f"mqtt://127.0.0.1:{port}/{PREFIX}",
                                    str(log)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        said = b""
        expected = [f"dmmprn: the MQTT broker 127.0.0.1:{port}: Connection refused; trying again "
                    f"in {delay} s\n".encode() for delay in (1, 2)]
        while said.count(b"\n") < 2:
            said += process.stderr.read1(4096)
            self.assertIsNone(process.poll(), said)
        self.assertEqual(said, b"".join(expected))
        broker = mqtt_broker.Broker(self.folder, port=port).start()
        self.brokers.append(broker)
        recorder = self.recorder(broker)
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, said + err)
        self.assertIn(b"connected again; going on from the start of the run", err)
        self.assertEqual(len(self.wait_for_readings(recorder, len(REPLIES))), len(REPLIES))

    def test_a_signal_ends_the_retries(self):
        log = self.write_log()
        process = subprocess.Popen([PROGRAM, "--mqtt",
                                    f"mqtt://127.0.0.1:{mqtt_broker.free_port()}/{PREFIX}",
                                    str(log)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(process.kill)
        process.stderr.read1(4096)  # the first retry is said
        process.send_signal(signal.SIGTERM)
        process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 128 + signal.SIGTERM)

    def test_follow_streams_json_lines_and_publishes_as_the_log_grows(self):
        every_byte = [bytes([(29 * n + k) % 256 for k in range(13)]) + b"\r"
                      for n in range(1, 40)]
        data = expected_log(OPENING, every_byte, b"USER ABORTED OPERATION", CLOSING)
        log = self.folder / "DMM.PRN"
        broker = self.broker()
        recorder = self.recorder(broker)
        process = self.follow("--json", "-", "--mqtt", broker.url(PREFIX), log)
        with open(log, "ab", buffering=0) as file:
            for start in range(0, len(data), 512):
                file.write(data[start:start + 512])
                # Each block's readings are out before the next block is written.
                # (the last record of a block may wait for the next block to be settled)
                whole = (start + 512 - 57) // 42 - 1
                self.wait_for_readings(recorder, min(max(whole, 0), len(every_byte)))
        out, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        lines = out.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(recorder.messages(PREFIX + "/reading"), lines[:-1])
        whole_log = self.run_program("--json", "-", log)
        fields = ("reading", "reply", "mode", "value", "unit", "status", "run", "base_value",
                  "base_unit")
        self.assertEqual([{f: json_as_text(line)[f] for f in fields} for line in lines[:-1]],
                         [{f: json_as_text(line)[f] for f in fields}
                          for line in whole_log.stdout.split(b"\n")[:-1]])

    def test_a_new_run_that_replaces_the_log_follows_the_run_before_it(self):
        broker = self.broker()
        recorder = self.recorder(broker)
        log = self.folder / "DMM.PRN"
        log.write_bytes(expected_log(OPENING, REPLIES[:5], None, None))
        process = self.follow("--mqtt", broker.url(PREFIX), log)
        self.wait_for_readings(recorder, 4)
        later = (b"03-01-2000", b"10:00:00")
        replacement = self.folder / "next.prn"
        replacement.write_bytes(expected_log(later, REPLIES[:3], b"USER ABORTED OPERATION",
                                             (b"03-01-2000", b"10:01:00")))
        os.rename(replacement, log)
        _, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 0, err)
        mqtt_broker.wait_until(lambda: b"offline" in recorder.messages(PREFIX + "/status"),
                               "the viewer's offline status", STEP_TIMEOUT)
        arrived = [(record["run"], record["reading"]) for record in
                   map(json_as_text, recorder.messages(PREFIX + "/reading"))]
        self.assertEqual(arrived, [("2000-03-01T09:00:00", str(n)) for n in range(1, 6)] +
                         [("2000-03-01T10:00:00", str(n)) for n in range(1, 4)])
        states = [json_as_text(p) for p in recorder.messages(PREFIX + "/state")]
        first_run_end = [s for s in states if s["run"] == "2000-03-01T09:00:00"][-1]
        self.assertEqual((first_run_end["readings"], first_run_end["ending"]), ("5", "cut short"))
        state = json_as_text(self.retained(broker, PREFIX + "/state"))
        self.assertEqual((state["run"], state["readings"], state["ending"]),
                         ("2000-03-01T10:00:00", "3", "closed"))

    def test_follow_ends_at_once_when_the_broker_refuses(self):
        broker = self.broker(users={"meter": "right"})
        log = self.write_log(ended=False)
        process = self.follow("--mqtt", broker.url(PREFIX, user="meter"), log)
        _, err = process.communicate(timeout=STEP_TIMEOUT)
        self.assertEqual(process.returncode, 1, err)
        self.assertIn(f"127.0.0.1:{broker.port} refused the connection".encode(), err)

    def test_wrong_urls_and_options_are_usage_errors(self):
        log = self.write_log()
        cases = {
            "a wildcard +": ["--mqtt", "mqtt://h/lab/+/dmm"],
            "a wildcard #": ["--mqtt", "mqtt://h/lab/#"],
            "no prefix": ["--mqtt", "mqtt://h"],
            "an empty prefix": ["--mqtt", "mqtt://h/"],
            "a password in the URL": ["--mqtt", "mqtt://u:secret@h/lab"],
            "a CA without TLS": ["--mqtt", "mqtt://h/lab", "--mqtt-ca", "ca.crt"],
            "a password without a user": ["--mqtt", "mqtt://h/lab", "--mqtt-password-file", "p"],
            "a prefix over the limit": ["--mqtt", "mqtt://h/" + "a" * 70000],
            "two outputs on standard output": ["--json", "-", "--csv", "-"],
        }
        for name, options in cases.items():
            with self.subTest(name):
                result = self.run_program(*options, log)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertTrue(result.stderr.startswith(b"dmmprn: "), result.stderr)
                self.assertNotIn(b"secret", result.stderr)


class NetworkCut(BrokerCase):
    """The network to the broker cut for a minute while the log grows: the viewer finds the
    connection dead by its keep-alive, tries again, and sends what the broker lacks."""

    CUT_S = 60

    def test_a_minute_without_the_network_loses_nothing(self):
        broker = self.broker()
        recorder = self.recorder(broker)
        link = mqtt_broker.CuttableLink(broker.port)
        self.addCleanup(link.close)
        replies = REPLIES * 4
        data = expected_log(OPENING, replies, b"USER ABORTED OPERATION", CLOSING)
        log = self.folder / "DMM.PRN"
        first = 57 + 42 * 10
        log.write_bytes(data[:first])
        process = self.follow("--mqtt", f"mqtt://127.0.0.1:{link.port}/{PREFIX}", log)
        self.wait_for_readings(recorder, 9)
        link.cut()
        with open(log, "ab") as file:
            file.write(data[first:first + 42 * 10])
        time.sleep(self.CUT_S)
        link.mend()
        with open(log, "ab") as file:
            file.write(data[first + 42 * 10:])
        _, err = process.communicate(timeout=self.CUT_S * 2)
        self.assertEqual(process.returncode, 0, err)
        self.assertIn(b"trying again in 1 s", err)
        self.assertIn(b"connected again", err)
        first_seen = {}
        for payload in recorder.messages(PREFIX + "/reading"):
            record = json_as_text(payload)
            first_seen.setdefault(int(record["reading"]), record)
        self.assertEqual(list(first_seen), list(range(1, len(replies) + 1)))


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    if not mqtt_broker.available():
        print("skipped: mosquitto, mosquitto-clients or openssl is missing")
        sys.exit(77)
    unittest.main()

"""End-to-end scenarios of the viewer's broker output: the real logger in a tmux pane against
meter-sim, followed by dmmprn --follow --mqtt, with a real Mosquitto broker that the scenario
starts (and kills, stops and starts again) and a real subscriber that records what arrives.
Skipped (77) where the broker's programs are missing.

Each test class is one CTest test (tests/e2e/CMakeLists.txt).
"""

import csv
import io
import json
import signal
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))

import mqtt_broker  # noqa: E402
from scenarios import (  # noqa: E402
    LIMIT_MESSAGE, LIMIT_REASON, METER_REPLIES, READING_LIMIT, READING_LIMIT_TIMEOUT,
    READINGS_TIMEOUT, STOP_MESSAGE, STOP_REASON, Scenario, setting)

PREFIX = "lab/bench3/dmm1"
READING_TOPIC = PREFIX + "/reading"
BROKER_AWAY_S = 20  # the broker stopped for this long, as a restart of its host might take
# The fields that do not depend on when the viewer saw a reading.
LOG_FIELDS = ("reading", "reply", "mode", "value", "unit", "status", "run", "base_value",
              "base_unit")


def json_as_text(payload):
    """The JSON object with its numbers as their text, as the CSV holds them; raises for
    anything that is not valid UTF-8 JSON."""
    record = json.loads(payload.decode("utf-8", errors="strict"), parse_float=str,
                        parse_int=str)
    return {name: "" if value is None else value for name, value in record.items()}


def csv_rows(data):
    return list(csv.DictReader(io.StringIO(data.decode("ascii"), newline="")))


def picked(row, fields=LOG_FIELDS):
    return {name: row[name] for name in fields}


class BrokerScenario(Scenario):
    def setUp(self):
        super().setUp()
        self.viewer_program = setting("DMM_E2E_VIEWER")
        self.broker = mqtt_broker.Broker(self.work).start()
        self.addCleanup(self.broker.kill)
        mqtt_broker.wait_until(self.broker.saved, "the broker's first save", READINGS_TIMEOUT)
        self.recorder = mqtt_broker.Recorder(self.broker, [PREFIX + "/#"], self.work)
        self.addCleanup(self.recorder.stop)
        self.viewers = 0

    def start_viewer(self):
        """dmmprn --follow --mqtt, with the CSV stream of the same process beside it."""
        self.viewers += 1
        csv_path = self.work / f"stream-{self.viewers}.csv"
        errors = open(self.work / f"viewer-{self.viewers}.err", "wb")
        self.addCleanup(errors.close)
        viewer = subprocess.Popen(
            [self.viewer_program, "--follow", "--mqtt", self.broker.url(PREFIX), "--csv",
             str(csv_path), str(self.rig.log_file)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        self.addCleanup(lambda: viewer.poll() is None and viewer.kill())
        return viewer, csv_path

    def viewer_said(self, number):
        return (self.work / f"viewer-{number}.err").read_bytes()

    def published(self):
        return [json_as_text(payload) for payload in self.recorder.messages(READING_TOPIC)]

    def wait_for_published(self, count, timeout=READINGS_TIMEOUT):
        mqtt_broker.wait_until(lambda: len(self.recorder.messages(READING_TOPIC)) >= count,
                               f"{count} readings at the subscriber", timeout)

    def final_rows(self):
        result = subprocess.run([self.viewer_program, "--csv", "-", str(self.rig.log_file)],
                                capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)
        return csv_rows(result.stdout)

    def run_logger(self, bit_rate, reply_delay_ms=None):
        self.start_simulator(1, METER_REPLIES, bit_rate=bit_rate, reply_delay_ms=reply_delay_ms)
        model = self.start_logger()
        self.choose_port(model, 1, METER_REPLIES[0])

    def quit_logger(self):
        self.pane.type_text("q")
        self.expect_shutdown(STOP_MESSAGE)
        self.end_at_prompt()
        self.assert_complete_log(self.rig.log_bytes(), METER_REPLIES, STOP_REASON)

    def assert_each_once_as_streamed(self, csv_path):
        """The subscriber got every reading of the final log exactly once, in order, and each
        message equals the CSV row the same viewer streamed for it."""
        published = self.published()
        final = self.final_rows()
        streamed = csv_rows(csv_path.read_bytes())
        self.assertEqual(len(published), len(final))
        self.assertEqual(published, streamed)
        self.assertEqual([picked(row) for row in published], [picked(row) for row in final])


class FollowMqtt(BrokerScenario):
    def test_a_paced_run_arrives_once_in_order_as_its_csv_rows(self):
        viewer, csv_path = self.start_viewer()
        self.run_logger(bit_rate=1200, reply_delay_ms=20)
        self.wait_for_published(20)  # while the run goes on, not only at its end
        self.assertGreater(len(self.published()), 0)
        self.quit_logger()
        self.assertEqual(viewer.wait(timeout=READINGS_TIMEOUT), 0, self.viewer_said(1))
        self.assert_each_once_as_streamed(csv_path)
        self.assertEqual(self.recorder.messages(PREFIX + "/status")[-1], b"offline")

    def test_an_unpaced_run_of_8000_readings_arrives_once_in_order(self):
        viewer, csv_path = self.start_viewer()
        self.run_logger(bit_rate=0)
        self.expect_shutdown(LIMIT_MESSAGE, timeout=READING_LIMIT_TIMEOUT)
        self.end_at_prompt()
        self.assertEqual(viewer.wait(timeout=READINGS_TIMEOUT), 0, self.viewer_said(1))
        self.assertEqual(self.rig.log_bytes()[-39 - 28:-39], LIMIT_REASON + b"  ")
        self.assert_each_once_as_streamed(csv_path)
        self.assertEqual(len(self.published()), READING_LIMIT)


class BrokerTrouble(BrokerScenario):
    def test_broker_killed_stopped_and_viewer_killed_the_record_still_equals_the_log(self):
        viewer, _ = self.start_viewer()
        self.run_logger(bit_rate=1200, reply_delay_ms=20)
        self.wait_for_published(15)

        self.broker.kill()
        mqtt_broker.wait_until(lambda: b"trying again" in self.viewer_said(1),
                               "the viewer's word of the lost broker", READINGS_TIMEOUT)
        self.broker.start()
        seen = len(self.published())
        self.wait_for_published(seen + 15)

        self.broker.stop()
        time.sleep(BROKER_AWAY_S)
        self.broker.start()
        self.wait_for_published(len(self.published()) + 15)
        self.assertIsNone(viewer.poll(), "the viewer ended while the broker was away")

        viewer.send_signal(signal.SIGKILL)
        viewer.wait(timeout=READINGS_TIMEOUT)
        viewer, _ = self.start_viewer()
        self.wait_for_published(len(self.published()) + 15)
        self.quit_logger()
        self.assertEqual(viewer.wait(timeout=READINGS_TIMEOUT), 0, self.viewer_said(2))

        said = self.viewer_said(1).decode()
        self.assertIn("trying again in 1 s", said)
        self.assertIn("connected again", said)
        # Reading for reading: the first time each one arrived, in order, is the log; a
        # reading that came again is the same reading.
        first = {}
        for record in self.published():
            key = (record["run"], record["reading"])
            if key in first:
                self.assertEqual(picked(record), picked(first[key]))
            else:
                first[key] = record
        self.assertEqual([picked(record) for record in first.values()],
                         [picked(row) for row in self.final_rows()])


if __name__ == "__main__":
    if not mqtt_broker.available():
        print("skipped: mosquitto, mosquitto-clients or openssl is missing")
        sys.exit(77)
    unittest.main()

#!/usr/bin/env python3
"""The viewer's broker output beside the pipe a user would write today. Prints figures;
asserts nothing.

On one log that the benchmark writes a block of 512 bytes at a time, side by side in one run:
  mqtt: dmmprn --follow --mqtt mqtt://127.0.0.1:PORT/bench/mqtt LOG
  pipe: dmmprn --follow --csv - LOG | mosquitto_pub -l -q 1 -t bench/pipe/reading
against a Mosquitto broker on 127.0.0.1 (its own configuration, persistence on) and one
subscriber (mosquitto_sub -F '%U %t %p') that stamps each message as it arrives.
- delay: from a block's write returning to each of its readings at the subscriber (median,
  95th percentile), paced (a block every 0.1 s) and unpaced (8000 readings written at once);
- CPU per reading: of the viewer, and of the viewer and mosquitto_pub together, over their
  whole lives (wait4), the half second of waiting for the log included;
- loss: the broker killed with SIGKILL in the middle of a paced run, and just before its end,
  and started again 2 s later; the readings of the final log that never reached the
  subscriber, and those that came twice.

Usage: bench_mqtt.py --viewer build/release/tools/dmmprn/dmmprn [delay unpaced loss]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "support"))
sys.path.insert(0, str(Path(__file__).resolve().parent))
import mqtt_broker  # noqa: E402
from bench_follow import log_of  # noqa: E402

BLOCK = 512
READINGS_PER_BLOCK = 12


OPENING_BYTES = 57
RECORD_BYTES = 42  # its number item, the reply, and the zone after it


def block_of_reading(readings):
    """For each reading number, the index of the block that holds the end of its reply."""
    return {number: (OPENING_BYTES + RECORD_BYTES * (number - 1) + 28 - 1) // BLOCK
            for number in range(1, readings + 1)}


class Subscriber:
    def __init__(self, broker, folder):
        self.output = Path(folder) / "arrivals.txt"
        self.file = open(self.output, "wb")
        self.process = subprocess.Popen(
            ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1", "-c", "-i",
             "bench-subscriber", "-t", "bench/#", "-F", "%U %t %p"],
            stdout=self.file, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def arrivals(self):
        """(time, topic, payload) of each message so far."""
        found = []
        for line in self.output.read_bytes().splitlines():
            parts = line.split(b" ", 2)
            if len(parts) == 3:
                found.append((float(parts[0]), parts[1].decode(), parts[2]))
        return found

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.file.close()


def reading_number(topic, payload):
    """The reading a message carries: the JSON's "reading", or the CSV row's first cell."""
    if topic == "bench/mqtt/reading":
        start = payload.find(b'"reading":') + len(b'"reading":')
        return int(payload[start:payload.find(b",", start)])
    if topic == "bench/pipe/reading":
        first = payload.split(b",", 1)[0]
        return int(first) if first.isdigit() else None
    return None


class SideBySide:
    """The two ways of publishing, started on a log that is not there yet."""

    def __init__(self, viewer, broker, log):
        self.mqtt = subprocess.Popen([viewer, "--follow", "--mqtt", broker.url("bench/mqtt"),
                                      str(log)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.follower = subprocess.Popen([viewer, "--follow", "--csv", "-", str(log)],
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.pub = subprocess.Popen(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port),
                                     "-l", "-q", "1", "-t", "bench/pipe/reading"],
                                    stdin=self.follower.stdout, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        self.follower.stdout.close()
        time.sleep(0.5)

    def end(self):
        """Waits for the three to end; the CPU time (user and system) of the viewer with
        --mqtt, and of the two in the pipe together, from wait4."""
        def cpu(process):
            try:
                _, _, usage = os.wait4(process.pid, 0)
            except ChildProcessError:
                return 0.0
            process.returncode = 0
            return usage.ru_utime + usage.ru_stime
        return cpu(self.mqtt), cpu(self.follower) + cpu(self.pub)


def write_blocks(log, data, pause, on_block=None):
    written = []
    with open(log, "ab", buffering=0) as file:
        for index in range(0, len(data), BLOCK):
            file.write(data[index:index + BLOCK])
            written.append(time.time())
            if on_block:
                on_block(len(written))
            if pause:
                time.sleep(pause)
    return written


def delays(arrivals, topic, written, blocks):
    found = []
    for moment, arrived_topic, payload in arrivals:
        if arrived_topic != topic:
            continue
        number = reading_number(topic, payload)
        if number is not None and number in blocks:
            found.append(moment - written[blocks[number]])
    return sorted(found)


def figure(values):
    if not values:
        return "nothing arrived"
    return (f"median {statistics.median(values) * 1000:.2f} ms,"
            f" 95th {values[max(0, int(len(values) * 0.95) - 1)] * 1000:.2f} ms")


def run_side_by_side(args, readings, pause, kill_at=None):
    with tempfile.TemporaryDirectory() as folder:
        broker = mqtt_broker.Broker(folder).start()
        subscriber = Subscriber(broker, folder)
        log = Path(folder) / "DMM.PRN"
        data = log_of(readings)
        blocks = block_of_reading(readings)
        both = SideBySide(args.viewer, broker, log)

        outage = []

        def away_for_two_seconds():
            broker.kill()
            time.sleep(2.0)
            broker.start()

        def maybe_kill(count):
            # The log goes on growing while the broker is away.
            if kill_at is not None and count == kill_at:
                outage.append(threading.Thread(target=away_for_two_seconds))
                outage[0].start()
        written = write_blocks(log, data, pause, maybe_kill)
        for thread in outage:
            thread.join()
        mqtt_cpu, pipe_cpu = both.end()
        time.sleep(1.0)
        arrivals = subscriber.arrivals()
        subscriber.stop()
        broker.kill()
    return arrivals, written, blocks, mqtt_cpu, pipe_cpu


def report(name, readings, arrivals, written, blocks, mqtt_cpu, pipe_cpu):
    mqtt = delays(arrivals, "bench/mqtt/reading", written, blocks)
    pipe = delays(arrivals, "bench/pipe/reading", written, blocks)
    print(f"{name}: {readings} readings, {len(written)} blocks")
    print(f"  --mqtt:                 {len(mqtt)} arrived, delay {figure(mqtt)};"
          f" CPU {mqtt_cpu / readings * 1e6:.1f} µs a reading")
    print(f"  --csv - | mosquitto_pub: {len(pipe)} arrived, delay {figure(pipe)};"
          f" CPU {pipe_cpu / readings * 1e6:.1f} µs a reading")


def losses(arrivals, topic, readings):
    numbers = [reading_number(topic, payload) for _, t, payload in arrivals if t == topic]
    numbers = [n for n in numbers if n is not None]
    return len(set(range(1, readings + 1)) - set(numbers)), len(numbers) - len(set(numbers))


def bench_delay(args):
    readings = 60 * READINGS_PER_BLOCK
    report("paced, a block every 0.1 s", readings, *run_side_by_side(args, readings, 0.1))


def bench_unpaced(args):
    report("unpaced, the blocks written at once", 8000, *run_side_by_side(args, 8000, 0))


def bench_loss(args):
    readings = 80 * READINGS_PER_BLOCK
    for kill_at, when in ((40, "in the middle of the run"), (78, "just before the run's end")):
        arrivals, *_ = run_side_by_side(args, readings, 0.05, kill_at=kill_at)
        print(f"the broker killed (SIGKILL) {when} (after block {kill_at} of 80), started"
              f" again 2 s later:")
        for name, topic in (("--mqtt", "bench/mqtt/reading"),
                            ("--csv - | mosquitto_pub", "bench/pipe/reading")):
            lost, twice = losses(arrivals, topic, readings)
            print(f"  {name}: {lost} of {readings} readings lost, {twice} arrived twice")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--viewer", required=True, help="the dmmprn program")
    parser.add_argument("which", nargs="*", default=["delay", "unpaced", "loss"])
    args = parser.parse_args()
    if not mqtt_broker.available():
        print("bench_mqtt: mosquitto or its clients are missing; nothing measured")
        return
    for which in args.which:
        {"delay": bench_delay, "unpaced": bench_unpaced, "loss": bench_loss}[which](args)


if __name__ == "__main__":
    main()

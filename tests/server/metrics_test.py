#!/usr/bin/env python3
"""Reads hkserver's /metrics with the Prometheus project's own parser while
several clients keep the server busy, and checks the request-latency
histogram as a Prometheus server would take it:

    metrics_test.py --server HKSERVER --hkvkey HKVKEY --net 127.X.Y --host N

The server listens on NET.HOST (records on 5656, the status page on 5657)
and serves a fresh virtual key image.
"""

import argparse
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "scripts"))
from key_records import REPLY, read_exactly, request, result  # noqa: E402

ARGS = None
LOGIN, GET_MODEL = 1, 2
HISTOGRAM = "hkserver_request_duration_seconds"


def wait_for(what, check, timeout=30.0):
    end = time.monotonic() + timeout
    while not check():
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def accepts(address, port):
    try:
        socket.create_connection((address, port), timeout=1).close()
        return True
    except OSError:
        return False


def exchange(sock, command):
    sock.sendall(request(command))
    reply = read_exactly(sock, REPLY)
    if reply is None:
        raise AssertionError("the server closed the connection")
    return result(reply)


class Metrics(unittest.TestCase):
    def setUp(self):
        self.address = "%s.%s" % (ARGS.net, ARGS.host)
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="hk-metrics-"))
        image = self.folder / "key.img"
        subprocess.run([ARGS.hkvkey, "create", image, "--pid", "9181", "--mode", "configured", "--force"],
                       check=True, capture_output=True)
        self.log = open(self.folder / "server.log", "w+")
        self.server = subprocess.Popen([ARGS.server, "--listen", self.address, "--virtual-key", image, "--status",
                                        "%s:5657" % self.address], stdout=self.log, stderr=self.log)
        wait_for("the server to listen",
                 lambda: self.server.poll() is not None or (accepts(self.address, 5656) and
                                                            accepts(self.address, 5657)))
        self.assertIsNone(self.server.poll(), "the server ended at start")

    def tearDown(self):
        self.server.send_signal(signal.SIGTERM)
        try:
            self.server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()
        self.log.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def histogram(self):
        """The histogram's samples of one scrape: the buckets (bound, value) in
        the order given, the +Inf bucket, and the count."""
        with urllib.request.urlopen("http://%s:5657/metrics" % self.address, timeout=10) as page:
            text = page.read().decode()
        family = next(f for f in text_string_to_metric_families(text) if f.name == HISTOGRAM)
        self.assertEqual(family.type, "histogram")
        buckets = [(float(s.labels["le"]), s.value) for s in family.samples if s.name == HISTOGRAM + "_bucket"]
        count = next(s.value for s in family.samples if s.name == HISTOGRAM + "_count")
        return buckets, count

    def check(self, buckets, count):
        self.assertEqual(buckets[-1][0], float("inf"), "the last bucket is not +Inf")
        for (bound, value), (next_bound, next_value) in zip(buckets, buckets[1:]):
            self.assertLess(bound, next_bound, "buckets out of order")
            self.assertLessEqual(value, next_value, "bucket le=%g above le=%g" % (bound, next_bound))
        self.assertLessEqual(max(v for _, v in buckets), buckets[-1][1], "a bucket above +Inf")
        self.assertEqual(buckets[-1][1], count, "+Inf is not the count")

    def test_latency_histogram_holds_while_clients_work(self):
        done = threading.Event()
        slowest = [0.0]
        failures = []

        def timed(sock, command):
            start = time.monotonic()
            result = exchange(sock, command)
            slowest[0] = max(slowest[0], time.monotonic() - start)
            if result != 1:
                raise AssertionError("command %d answered %d" % (command, result))

        def client():
            try:
                with socket.create_connection((self.address, 5656), timeout=10) as sock:
                    timed(sock, LOGIN)
                    while not done.is_set():
                        timed(sock, GET_MODEL)
            except Exception as e:  # noqa: BLE001 - handed to the main thread
                failures.append(e)
                done.set()

        clients = [threading.Thread(target=client) for _ in range(6)]
        for c in clients:
            c.start()
        # Scrapes while the clients work, until the server has answered a few
        # hundred of their requests.
        scrapes, count = 0, 0
        try:
            end = time.monotonic() + 60
            while (scrapes < 20 or count < 300) and not done.is_set() and time.monotonic() < end:
                buckets, count = self.histogram()
                self.check(buckets, count)
                scrapes += 1
        finally:
            done.set()
            for c in clients:
                c.join()
        self.assertEqual(failures, [])
        self.assertGreaterEqual(count, 300)
        print("%d scrapes under load, the last at %d requests" % (scrapes, count))
        buckets, count = self.histogram()
        self.check(buckets, count)
        # Every request was answered within the largest finite bound, as the
        # clients saw it, so that bucket holds them all.
        largest = buckets[-2]
        if slowest[0] < largest[0]:
            self.assertEqual(largest[1], count, "le=%g" % largest[0])


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    for option in ("--server", "--hkvkey", "--net", "--host"):
        ap.add_argument(option, required=True)
    ARGS, rest = ap.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()

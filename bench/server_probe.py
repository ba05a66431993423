#!/usr/bin/env python3
"""Probes an hkserver the way a hostile LAN and a careless admin would, on
loopback only, and prints a table of what it saw.

    bench/server_probe.py SERVER IMAGE CASE [--seconds N] [--addresses N]

SERVER is an hkserver binary, IMAGE a key image made by hkvkey (copied, never
changed).  The server is started on 127.0.0.1-style addresses of its own
(--listen 127.0.N.60, N from --net) with its log captured.  Cases:

  guess    wrong logins from --addresses rotating source addresses, each on a
           /24 of its own; wrong logins answered a second, the log's lines
           and bytes, and a known client's login time during it
  flood    connections that never log in (reopened when closed) from one
           address or --addresses addresses; the honest logins' times
  round    writers that connect, write 76 flash bytes and leave after 50 ms,
           over and over, beside 8 long-lived clients asking quick questions
           back to back (key at its own timing); the long-lived clients'
           dropped requests and slowest answer
  page     --addresses addresses (default 20 here) each holding 16 status-page
           connections that send their request a byte a second (reopened
           when cut), beside a monitor on another address asking /metrics
           over and over; the monitor's answers and their times, and the
           answers to 15 GET requests sent at once on one connection

Nothing here connects anywhere but 127.0.0.0/8.
"""
import argparse
import os
import random
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
from key_records import REPLY, read_exactly, request, result  # noqa: E402

LOGIN, GET_MODEL, WRITE_FLASH = 1, 2, 18


def connect(host, source=None, timeout=15.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, 5656))
    return s


def exchange(s, r):
    """The reply's result, or None when no reply came."""
    try:
        s.sendall(r)
        got = read_exactly(s, REPLY)
        return None if got is None else result(got)
    except OSError:
        return None


class Server:
    def __init__(self, binary, image, host, args, env=None, open_files=0):
        self.dir = tempfile.mkdtemp(prefix="hkprobe-")
        self.image = os.path.join(self.dir, "probe.img")
        shutil.copy(image, self.image)
        self.log_path = os.path.join(self.dir, "server.log")
        self.log = open(self.log_path, "wb")
        environment = dict(os.environ)
        environment.update(env or {})
        self.proc = subprocess.Popen([binary, "--listen", host, "--port", "5656", "--virtual-key", self.image] + args,
                                     stderr=self.log, stdout=subprocess.DEVNULL, env=environment,
                                     preexec_fn=(lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                            (open_files, open_files)))
                                     if open_files else None)
        for _ in range(200):
            if b"listening on" in open(self.log_path, "rb").read():
                return
            time.sleep(0.05)
        raise SystemExit("server did not start: " + open(self.log_path).read())

    def log_size(self):
        data = open(self.log_path, "rb").read()
        return data.count(b"\n"), len(data)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def run_threads(n, body, seconds):
    done = threading.Event()
    threads = [threading.Thread(target=body, args=(i, done), daemon=True) for i in range(n)]
    for t in threads:
        t.start()
    return done, threads


def case_guess(a, host, server):
    count = {"answered": 0}
    lock = threading.Lock()
    known = "127.0.%d.3" % (a.net + 100)
    s = connect(host, known)
    assert exchange(s, request(LOGIN, data=b"SECRET")) == 1
    s.close()
    counter = iter(range(10 ** 9))

    def guesser(i, done):
        while not done.is_set():
            n = next(counter) % a.addresses
            source = "127.%d.%d.%d" % (100 + n // 250, n % 250, 9)
            try:
                c = connect(host, source, 10)
            except OSError:
                continue
            r = exchange(c, request(LOGIN, data=b"guess"))
            c.close()
            if r == -3:
                with lock:
                    count["answered"] += 1

    lines0, bytes0 = server.log_size()
    done, threads = run_threads(a.threads, guesser, a.seconds)
    time.sleep(2)
    start, before = time.time(), count["answered"]
    logins = []
    while time.time() - start < a.seconds:
        time.sleep(2)
        t0 = time.time()
        c = connect(host, known, 15)
        r = exchange(c, request(LOGIN, data=b"SECRET"))
        c.close()
        logins.append(time.time() - t0 if r == 1 else float("inf"))
    rate = (count["answered"] - before) / (time.time() - start)
    elapsed = time.time() - start + 2
    done.set()
    for t in threads:
        t.join(20)
    lines, size = server.log_size()
    print("| addresses | wrong logins answered/s | known client's login s (median, max) | log lines/s | log bytes/s |")
    print("| %d | %.1f | %.2f, %.2f | %.0f | %.0f |" % (a.addresses, rate, sorted(logins)[len(logins) // 2],
                                                     max(logins), (lines - lines0) / elapsed, (size - bytes0) / elapsed))


def case_flood(a, host, server):
    def flooder(i, done):
        held = []
        while not done.is_set():
            n = random.randrange(a.addresses)
            source = "127.%d.%d.%d" % (100 + n // 250, n % 250, 7) if a.addresses > 1 else "127.0.%d.7" % (a.net + 100)
            try:
                held.append(connect(host, source, 5))
            except OSError:
                time.sleep(0.01)
            if len(held) >= a.connections // a.threads:
                held.pop(0).close()
        for h in held:
            h.close()

    done, threads = run_threads(a.threads, flooder, a.seconds)
    time.sleep(3)
    times = []
    for i in range(a.logins):
        t0 = time.time()
        try:
            c = connect(host, "127.0.%d.3" % (a.net + 101), 15)
            r = exchange(c, request(LOGIN, data=b"SECRET"))
            c.close()
        except OSError:
            r = None
        times.append(time.time() - t0 if r == 1 else float("inf"))
        time.sleep(1)
    done.set()
    for t in threads:
        t.join(20)
    failed = sum(1 for t in times if t == float("inf"))
    ok = sorted(t for t in times if t != float("inf"))
    print("| flood addresses | honest logins | failed | median s | longest s |")
    print("| %d | %d | %d | %.2f | %.2f |" % (a.addresses, len(times), failed, ok[len(ok) // 2] if ok else -1,
                                            ok[-1] if ok else -1))


def case_round(a, host, server):
    flash = b"f" * 76
    stats = {"served": 0, "dropped": 0, "slowest": 0.0}
    lock = threading.Lock()

    def reconnecting(i, done):
        while not done.is_set():
            try:
                c = connect(host, "127.0.%d.2" % (a.net + 100), 10)
            except OSError:
                continue
            if exchange(c, request(LOGIN)) == 1:
                c.sendall(request(WRITE_FLASH, data=flash, start=0, length=76))
                time.sleep(0.05)
            c.close()

    def long_lived(i, done):
        c = connect(host, "127.0.%d.3" % (a.net + 100), 20)
        exchange(c, request(LOGIN))
        while not done.is_set():
            t0 = time.time()
            r = exchange(c, request(GET_MODEL))
            with lock:
                if r == 1:
                    stats["served"] += 1
                    stats["slowest"] = max(stats["slowest"], time.time() - t0)
                else:
                    stats["dropped"] += 1
            if r != 1:
                c.close()
                c = connect(host, "127.0.%d.3" % (a.net + 100), 20)
                exchange(c, request(LOGIN))

    done1, t1 = run_threads(10, reconnecting, a.seconds)
    done2, t2 = run_threads(8, long_lived, a.seconds)
    time.sleep(a.seconds)
    done1.set()
    done2.set()
    for t in t1 + t2:
        t.join(20)
    print("| seconds | long-lived answered | long-lived dropped | slowest answer s |")
    print("| %d | %d | %d | %.2f |" % (a.seconds, stats["served"], stats["dropped"], stats["slowest"]))


def http_get(host, port, source, text, timeout):
    """Sends `text` on a new connection and returns (everything the server
    sent until it closed, seconds taken)."""
    t0 = time.time()
    c = socket.create_connection((host, port), timeout=timeout, source_address=(source, 0))
    c.sendall(text)
    got = b""
    try:
        while True:
            part = c.recv(65536)
            if not part:
                break
            got += part
    except OSError:
        pass
    c.close()
    return got, time.time() - t0


def case_page(a, host, server):
    addresses = a.addresses if a.addresses != 1000 else 20
    head = b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: "

    def slow(i, done):
        source = "127.0.%d.%d" % (a.net + 100 + i // 200, 10 + i % 200)
        while not done.is_set():
            try:
                c = socket.create_connection((host, a.status_port), timeout=30, source_address=(source, 0))
                c.sendall(head)
                while not done.is_set():
                    time.sleep(1.0)
                    c.sendall(b"a")
            except OSError:
                time.sleep(0.05)

    done, threads = run_threads(addresses * 16, slow, a.seconds)
    time.sleep(2)
    times = []
    end = time.time() + a.seconds
    while time.time() < end:
        try:
            got, took = http_get(host, a.status_port, "127.0.%d.250" % (a.net + 99),
                                 b"GET /metrics HTTP/1.0\r\n\r\n", 30)
            if got.startswith(b"HTTP/1.1 200"):
                times.append(took)
        except OSError:
            pass
    done.set()
    pipelined = b"".join(b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" for _ in range(14))
    got, _ = http_get(host, a.status_port, "127.0.%d.251" % (a.net + 99),
                      pipelined + b"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 10)
    for t in threads:
        t.join(5)
    times.sort()
    median = times[len(times) // 2] if times else float("nan")
    longest = times[-1] if times else float("nan")
    print("| slow connections | seconds | monitor answers | median s | longest s | pipelined GETs answered |")
    print("| %d | %d | %d | %.2f | %.2f | %d of 15 |" % (addresses * 16, a.seconds, len(times), median, longest,
                                                         got.count(b"HTTP/1.1 200")))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("server")
    p.add_argument("image")
    p.add_argument("case", choices=["guess", "flood", "round", "page"])
    p.add_argument("--seconds", type=int, default=20)
    p.add_argument("--addresses", type=int, default=1000)
    p.add_argument("--threads", type=int, default=32)
    p.add_argument("--connections", type=int, default=6000)
    p.add_argument("--logins", type=int, default=6)
    p.add_argument("--net", type=int, default=21, help="third byte of the server's 127.0.N.60")
    a = p.parse_args()
    host = "127.0.%d.60" % a.net
    a.status_port = 20000 + a.net
    args, env = [], {}
    if a.case == "page":
        args = ["--status", "%s:%d" % (host, a.status_port)]
    if a.case in ("guess", "flood"):
        args = ["--login-text", "SECRET"]
    if a.case == "round":
        env = {"HK_VKEY_FAULTS": "0:full-speed=1"}
    # The probe's own connections need descriptors; the server gets the
    # 4096 a careless service file leaves it for the flood.
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    server = Server(a.server, a.image, host, args, env, 4096 if a.case == "flood" else 0)
    try:
        globals()["case_" + a.case](a, host, server)
    finally:
        server.stop()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Runs the C client sized by hkapi.h (sized_client.c, built under the
sanitizers) against each flavour of the libraries:

    sized_client_test.py --hkvkey HKVKEY --server HKSERVER --net 127.X.Y --host N
                         --local CLIENT --range CLIENT --remote CLIENT

local: linked to the hybrid test flavour, a configured virtual key attached;
range: linked to the range-mode hybrid flavour, a range-mode virtual key;
remote: linked to the network test flavour, hkserver serving a configured
virtual key on NET.HOST.  The hybrid runs find no server at NET.HOST+1 and
fall back to their key.  Each run must exit 0: a buffer overrun ends it with
the sanitizer's report.
"""

import argparse
import os
import pathlib
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

PASSWORDS = (("read-password", "rd-c"), ("write-password", "wr-c"))
# Product IDs the test flavours accept: 9181 configured, 9200 in range mode.
IMAGES = {"configured": "9181", "range": "9200"}


def make_image(a, folder, name, mode):
    image = folder / ("%s.img" % name)
    subprocess.run([a.hkvkey, "create", image, "--pid", IMAGES[mode], "--mode", mode, "--force"], check=True)
    for area, value in PASSWORDS:
        subprocess.run([a.hkvkey, "set", image, area, value], check=True)
    return image


def run_client(client, flavour, env):
    print("+ %s %s" % (client, flavour), flush=True)
    p = subprocess.run([client, flavour], env=env, capture_output=True, text=True, timeout=240)
    sys.stdout.write(p.stdout)
    sys.stdout.write(p.stderr)
    if p.returncode != 0:
        raise AssertionError("%s %s: exit code %d" % (client, flavour, p.returncode))


def start_server(a, address, image, log):
    proc = subprocess.Popen([a.server, "--listen", address, "--virtual-key", image], stdout=log, stderr=log)
    for _ in range(600):
        if proc.poll() is not None:
            break
        try:
            socket.create_connection((address, 5656), timeout=1).close()
            return proc
        except OSError:
            time.sleep(0.05)
    stop_server(proc)
    raise AssertionError("hkserver does not accept connections on %s:5656" % address)


def stop_server(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    for option in ("--hkvkey", "--server", "--net", "--host", "--local", "--range", "--remote"):
        ap.add_argument(option, required=True)
    a = ap.parse_args()
    server_address = "%s.%s" % (a.net, a.host)
    nobody = "%s.%d" % (a.net, int(a.host) + 1)

    tmp = pathlib.Path(tempfile.mkdtemp(prefix="hk-sized-"))
    try:
        documents = tmp / "Documents"
        documents.mkdir()
        host_file = documents / "HKHOST.INI"
        env = dict(os.environ, HOME=str(tmp), XDG_DOCUMENTS_DIR=str(documents))
        env.pop("HK_VKEY_IMAGE", None)

        host_file.write_text(nobody + "\n")
        run_client(a.local, "local", dict(env, HK_VKEY_IMAGE=str(make_image(a, tmp, "local", "configured"))))
        run_client(a.range, "range", dict(env, HK_VKEY_IMAGE=str(make_image(a, tmp, "range", "range"))))

        host_file.write_text(server_address + "\n")
        served = make_image(a, tmp, "served", "configured")
        with open(tmp / "server.log", "w") as log:
            proc = start_server(a, server_address, served, log)
            try:
                run_client(a.remote, "server", env)
            except AssertionError:
                log.flush()
                sys.stdout.write((tmp / "server.log").read_text())
                raise
            finally:
                stop_server(proc)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("sized client: ok")


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        print("FAILED: %s" % e, file=sys.stderr)
        sys.exit(1)

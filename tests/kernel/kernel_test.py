#!/usr/bin/env python3
"""A key in a real kernel: the release hybrid library's hidraw backend and
the release hkserver against Linux's own HID stack.

On the host this prepares the guest (tests/kernel/guest_image.py), runs the
operation tables through the test flavours over the virtual backend, boots the
guest (run_guest.sh), which runs the same tables with the release libraries
against virtual keys that hkvkey_uhid puts into the kernel through /dev/uhid,
plus the cases only a kernel can show (pulls, permissions, hkserver's own
backend), and compares results, final images and report traces.  Prints one
line per case and "N passed, N failed"; exits 77 with one line when QEMU or
the kernel package cannot be had.

    kernel_test.py --config CONFIG.json      (host)
    kernel_test.py --guest OUT               (in the guest)
"""
import argparse
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ASAN_RUNTIME = "libasan.so.8"

# The configured key's operation table: every operation, each write followed by
# a read of what it changed.  hkcli logs in and out around each.
TABLE = [
    ["lock-ok"], ["get-model"], ["get-id"], ["set-id", "KT-0026"], ["get-id"],
    ["get-batch"], ["set-batch", "BATCH-26"], ["get-batch"],
    ["get-osign"], ["set-osign", "owner 26"], ["get-osign"],
    ["get-sign"], ["set-sign", "signed by the kernel test"], ["get-sign"],
    ["write-sign", "10", "hex:0102030405"], ["read-sign", "8", "9"],
    ["write-block", "1", "1", "block one"], ["read-block", "1", "1", "12"],
    ["write-block", "4", "70", "tail!"], ["read-block", "4", "66", "10"],
    ["write-word", "4660", "2", "7"], ["read-word", "2", "7"],
    ["write-flash", "1", "flash bytes that span many reports of the key, seventy-six of them!!"],
    ["read-flash", "1", "76"],
    ["write-eblock", "2", "500", "eb"], ["read-eblock", "2", "499", "4"],
    ["do-arithmetic", "1234", "77", "1"],
    ["set-count", "41"], ["inc-count", "3"], ["dec-count", "2"], ["get-count"],
    ["change-wpwd", "w26"], ["--password", "w26", "set-batch", "AFTER"], ["get-batch"],
]
# Shorter tables for the other modes and families.
SHORT = [
    ["lock-ok"], ["get-model"], ["get-id"], ["set-id", "R-26"], ["get-id"],
    ["write-block", "1", "1", "range"], ["read-block", "1", "1", "8"], ["get-sign"],
    ["inc-count", "5"], ["get-count"],
]
# name, mode, product ID, table, whether the traces must be identical.  Range
# mode takes the family from the product ID: 9200 family 4, 9100 family 2,
# 9150 family 3 (65-byte reports).  A family-2 key answers a page read with
# the whole page, of which the library reads what it needs: the virtual
# backend never hands over the rest, the kernel takes it all, so there the
# guest's trace holds the host's in order, with the same output reports.
TABLES = [
    ("configured", "configured", 9181, TABLE, True),
    ("range-family4", "range", 9200, SHORT, True),
    ("range-family2", "range", 9100, SHORT, False),
    ("range-family3", "range", 9150, SHORT, True),
    ("onlypid", "only-pid", 8960, SHORT, True),
]


def sh(cmd, **kw):
    return subprocess.run([str(c) for c in cmd], capture_output=True, text=True, **kw)


def hkcli(cfg, lib, args, env=None, docs=None, prefix=()):
    e = dict(os.environ)
    e["XDG_DOCUMENTS_DIR"] = docs or cfg["docs"]
    e.update(env or {})
    r = subprocess.run(list(prefix) + [cfg["hkcli"], "--library", lib] + args, capture_output=True, text=True,
                       env=e, timeout=120)
    return (r.stdout + r.stderr).strip()


def result_of(text):
    for line in text.splitlines():
        if line.startswith("result: ") or line.startswith("login: "):
            return line.split()[1]
    return "?"


def make_image(cfg, path, pid, mode, **areas):
    if os.path.exists(path):
        os.remove(path)
    r = sh([cfg["hkvkey"], "create", path, "--pid", pid, "--mode", mode])
    assert r.returncode == 0, r.stderr
    for area, value in areas.items():
        r = sh([cfg["hkvkey"], "set", path, area, value])
        assert r.returncode == 0, r.stderr


def run_table(cfg, lib, table, results, env=None):
    with open(results, "w") as f:
        for args in table:
            f.write("$ " + " ".join(args) + "\n" + hkcli(cfg, lib, args, env) + "\n")


# --- Host -------------------------------------------------------------------


def host(config):
    cfg = json.load(open(config))
    out = cfg["out"]
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None or not os.path.exists("/usr/share/qemu/qboot.rom"):
        print("SKIP: qemu-system-x86 is not installed (scripts/setup.sh installs it)")
        return 77
    r = sh([os.path.join(HERE, "guest_image.py"), cfg["cache"], os.path.join(HERE, "init")])
    if r.returncode == 77:
        print(r.stdout.strip())
        return 77
    if r.returncode != 0:
        print("guest image failed:", r.stdout, r.stderr)
        return 1
    vmlinux, initramfs = r.stdout.split()

    shutil.rmtree(out, ignore_errors=True)
    for d in ("host", "guest", "images", "docs"):
        os.makedirs(os.path.join(out, d))
    cfg["docs"] = os.path.join(out, "docs")
    with open(os.path.join(cfg["docs"], "HKHOST.INI"), "w") as f:
        # An address of this build's loopback network where nothing listens:
        # a hybrid library's login falls back to the local key at once.
        f.write(cfg["no_server"] + "\r\n")
    for name, mode, pid, _, _ in TABLES:
        make_image(cfg, os.path.join(out, "images", name + ".img"), pid, mode, model="2" if mode != "range" else "9")

    # The same tables through the test flavours over the virtual backend.
    runtime = sh(["gcc", "-print-file-name=" + ASAN_RUNTIME]).stdout.strip()
    started = time.monotonic()
    for name, mode, pid, table, _ in TABLES:
        img = os.path.join(out, "host", name + ".img")
        shutil.copy(os.path.join(out, "images", name + ".img"), img)
        env = {"HK_VKEY_IMAGE": img, "HK_VKEY_TRACE": os.path.join(out, "host", name + ".trace"),
               "LD_PRELOAD": runtime, "ASAN_OPTIONS": "detect_leaks=0"}
        run_table(cfg, cfg["test_libs"][mode], table, os.path.join(out, "host", name + ".results"), env)
    host_time = time.monotonic() - started

    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump(cfg, f)
    started = time.monotonic()
    g = subprocess.run([os.path.join(HERE, "run_guest.sh"), vmlinux, initramfs, cfg["tree"], out,
                        os.path.abspath(__file__), "--guest"], capture_output=True, text=True)
    guest_time = time.monotonic() - started
    with open(os.path.join(out, "console.log"), "w") as f:
        f.write(g.stdout + g.stderr)

    verdicts = []
    vfile = os.path.join(out, "guest", "verdicts")
    if os.path.exists(vfile):
        verdicts += [line.rstrip("\n") for line in open(vfile)]
    else:
        verdicts.append("FAIL guest: no verdicts (console in %s)" % os.path.join(out, "console.log"))
    for name, _, _, _, exact in TABLES:
        files = [(os.path.join(out, "host", name + "." + kind), os.path.join(out, "guest", name + "." + kind))
                 for kind in ("results", "img", "trace")]
        differ = [kind for kind, (a, b) in zip(("results", "img"), files) if not same(a, b)]
        if not (same(*files[2]) if exact else trace_within(*files[2])):
            differ.append("trace")
        verdicts.append(("ok" if not differ else "FAIL") + " table %s: results, image and trace as on the host" %
                        name + ("" if not differ else " (differ: %s)" % ", ".join(differ)))
    boot = ""
    for line in g.stdout.splitlines():
        if line.startswith("guest: up"):
            boot = line.split()[2]
    for v in verdicts:
        print(v)
    failed = sum(1 for v in verdicts if not v.startswith("ok"))
    print("host tables %.1f s; guest %.1f s (script started at %s s)" % (host_time, guest_time, boot or "?"))
    print("%d passed, %d failed" % (len(verdicts) - failed, failed))
    if failed:
        print("files in " + out)
        print("--- console (end) ---\n" + "\n".join((g.stdout + g.stderr).splitlines()[-40:]))
    return 1 if failed else 0


def same(a, b):
    if not (os.path.exists(a) and os.path.exists(b)):
        return False
    return open(a, "rb").read() == open(b, "rb").read()


def trace_within(host_trace, guest_trace):
    """The same output reports, and the host's lines in the guest's in order."""
    if not (os.path.exists(host_trace) and os.path.exists(guest_trace)):
        return False
    h, g = open(host_trace).read().splitlines(), open(guest_trace).read().splitlines()
    if [x for x in h if x.startswith("out ")] != [x for x in g if x.startswith("out ")]:
        return False
    rest = iter(g)
    return all(line in rest for line in h)


# --- Guest ------------------------------------------------------------------


class Bridge:
    """One virtual key in the kernel (hkvkey_uhid)."""

    def __init__(self, cfg, image, trace=None, faults=None):
        self.ready = image + ".ready"
        if os.path.exists(self.ready):
            os.remove(self.ready)
        before = set(glob.glob("/dev/hidraw*"))
        cmd = [cfg["bridge"], image, "--ready", self.ready]
        if trace:
            cmd += ["--trace", trace]
        if faults:
            cmd += ["--faults", faults]
        self.proc = subprocess.Popen(cmd)
        self.node = self.wait_node(before)

    def wait_node(self, before):
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            new = set(glob.glob("/dev/hidraw*")) - before
            if new:
                return sorted(new)[0]
            time.sleep(0.05)
        raise RuntimeError("no hidraw node appeared")

    def pull(self):
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 20
        while os.path.exists(self.node) and time.monotonic() < deadline:
            time.sleep(0.05)

    def replug(self):
        before = set(glob.glob("/dev/hidraw*"))
        self.proc.send_signal(signal.SIGUSR2)
        self.node = self.wait_node(before)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=20)


class Verdicts:
    def __init__(self, path):
        self.f = open(path, "w")

    def check(self, name, ok, detail=""):
        line = ("ok " if ok else "FAIL ") + name + ("" if ok or not detail else ": " + detail)
        print(line, flush=True)
        self.f.write(line + "\n")
        self.f.flush()


def guest(out):
    cfg = json.load(open(os.path.join(out, "config.json")))
    gdir = os.path.join(out, "guest")
    work = "/tmp/kt"
    os.makedirs(work, exist_ok=True)
    v = Verdicts(os.path.join(gdir, "verdicts"))
    lib = cfg["release_libs"]

    def case(name, fn):
        try:
            fn()
        except Exception as e:  # a case that breaks is a failed case, the rest still run
            v.check(name, False, "%s: %s" % (type(e).__name__, e))

    # The tables, with the release libraries.
    for name, mode, pid, table, _ in TABLES:
        def one(name=name, mode=mode, table=table):
            # The key's files stay in the guest's memory while it works: a
            # bridge slowed down by 9p round trips would take the library's
            # paced writes late and in bursts.
            img, trace = os.path.join(work, name + ".img"), os.path.join(work, name + ".trace")
            shutil.copy(os.path.join(out, "images", name + ".img"), img)
            b = Bridge(cfg, img, trace=trace)
            try:
                run_table(cfg, lib[mode], table, os.path.join(gdir, name + ".results"))
            finally:
                b.stop()
                for f in (img, trace):
                    if os.path.exists(f):
                        shutil.copy(f, gdir)
        case("table " + name, one)

    def image(name, **areas):
        path = os.path.join(work, name + ".img")
        make_image(cfg, path, 9181, "configured", **areas)
        return path

    conf = lib["configured"]

    def other_vendor():
        other = image("other")
        text = open(other).read().replace("vendor 0x0925", "vendor 0x1209")
        assert "vendor 0x1209" in text, "no vendor line in the image"
        open(other, "w").write(text)
        b = Bridge(cfg, other)
        try:
            r = hkcli(cfg, conf, ["lock-ok"])
            v.check("another vendor's device with the key's product ID is no key (-1)", result_of(r) == "-1", r)
            k = Bridge(cfg, image("after-other", id="BEHIND"))
            try:
                r = hkcli(cfg, conf, ["get-id"])
                v.check("the key behind another vendor's device is found", "BEHIND" in r, r)
            finally:
                k.stop()
        finally:
            b.stop()
    case("another vendor", other_vendor)

    def two_keys():
        a = Bridge(cfg, image("first", id="FIRST"))
        b = Bridge(cfg, image("second", id="SECOND"))
        try:
            r = hkcli(cfg, conf, ["get-id"])
            v.check("two keys: the first is used", "FIRST" in r, r)
            a.pull()
            r = hkcli(cfg, conf, ["get-id"])
            v.check("two keys: the second takes over when the first is pulled", "SECOND" in r, r)
        finally:
            a.stop()
            b.stop()
    case("two keys", two_keys)

    def pull_during_write():
        data = "x" * 76
        # How many output reports one whole flash write takes, counted once;
        # the pull then lands five reports before its end.
        counted = image("count")
        trace = os.path.join(work, "count.trace")
        b = Bridge(cfg, counted, trace=trace)
        try:
            hkcli(cfg, conf, ["write-flash", "1", data])
        finally:
            b.stop()
        outs = sum(1 for line in open(trace) if line.startswith("out "))
        b = Bridge(cfg, image("pulled"), faults="unplug-after=%d" % (outs - 5))
        try:
            t = time.monotonic()
            r = hkcli(cfg, conf, ["write-flash", "1", data])
            took = time.monotonic() - t
            v.check("a pull during a long write gives -5 within 5 s (%.2f s)" % took,
                    result_of(r) == "-5" and took < 5, r)
            r = hkcli(cfg, conf, ["lock-ok"])
            v.check("a key gone gives -1", result_of(r) == "-1", r)
            b.replug()
            r = hkcli(cfg, conf, ["get-id"])
            v.check("a replugged key works at once", result_of(r) == "1", r)
        finally:
            b.stop()
    case("pull", pull_during_write)

    def permissions():
        b = Bridge(cfg, image("perm", id="PERM"))
        try:
            os.chown(b.node, 0, 998)
            os.chmod(b.node, 0o600)
            as_user = ["setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"]
            r = hkcli(cfg, conf, ["get-id"], prefix=as_user)
            v.check("a user who may not open the node gets -1", result_of(r) == "-1", r)
            said = "a key is plugged in at %s, but this user may not open it" % b.node
            v.check("hkcli says why the key cannot be used", said in r, r)
            # hkserver run by that user: its log and status page say it.
            log_path = os.path.join(gdir, "hkserver-denied.log")
            log = open(log_path, "w")
            s = subprocess.Popen(as_user + [cfg["server"], "--listen", "127.0.0.2", "--status", "127.0.0.1:8026"],
                                 stdout=log, stderr=log)
            try:
                status = {}
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and "denied" not in status.get("key", {}):
                    time.sleep(0.5)
                    try:
                        with urllib.request.urlopen("http://127.0.0.1:8026/status.json", timeout=10) as page:
                            status = json.load(page)
                    except OSError:
                        pass
                v.check("hkserver's status page names the key it may not open",
                        status.get("key", {}).get("denied") == b.node, json.dumps(status.get("key")))
                with urllib.request.urlopen("http://127.0.0.1:8026/", timeout=10) as page:
                    html = page.read().decode()
                v.check("hkserver's status page says why in words", said in html, html[:300])
            finally:
                s.terminate()
                s.wait(timeout=20)
                log.close()
            text = open(log_path).read()
            v.check("hkserver's log says why the key cannot be used", said in text, text)
            os.chmod(b.node, 0o660)
            in_group = ["setpriv", "--reuid=1000", "--regid=1000", "--groups=998", "--"]
            r = hkcli(cfg, conf, ["get-id"], prefix=in_group)
            v.check("a user in the node's group opens the key", "PERM" in r, r)
        finally:
            b.stop()
    case("permissions", permissions)

    def server():
        b = Bridge(cfg, image("served", id="SERVED"))
        docs = os.path.join(work, "server-docs")
        os.makedirs(docs, exist_ok=True)
        open(os.path.join(docs, "HKHOST.INI"), "w").write("127.0.0.1\r\n")
        log = open(os.path.join(gdir, "hkserver.log"), "w")
        s = subprocess.Popen([cfg["server"], "--listen", "127.0.0.1"], stdout=log, stderr=log)
        try:
            r = ""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                r = hkcli(cfg, cfg["remote_lib"], ["get-id"], docs=docs)
                if "SERVED" in r:
                    break
                time.sleep(0.5)
            v.check("hkserver serves the key through its OS backend", "SERVED" in r, r)
        finally:
            s.terminate()
            s.wait(timeout=20)
            b.stop()
    case("hkserver", server)
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--config")
    p.add_argument("--guest")
    a = p.parse_args()
    if a.guest:
        return guest(a.guest)
    return host(a.config)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""A key in a real kernel: the release hybrid library's hidraw backend and
the release hkserver against Linux's own HID stack.

On the host this prepares the guest (tests/kernel/guest_image.py), runs the
operation tables through the test flavours over the virtual backend, boots the
guest (run_guest.sh), which runs the same tables with the release libraries
against virtual keys that hkvkey_uhid puts into the kernel through /dev/uhid,
plus the cases only a kernel can show (pulls, permissions, hkserver's own
backend, a key behind a USB gadget, the kit's udev rule), and the configured
table through the release Windows DLLs under wine in the guest, and compares
results, final images and report traces.  Prints one line per case and
"N passed, N failed"; exits 77 with one line when QEMU or the kernel package
cannot be had.

    kernel_test.py --config CONFIG.json [--part win32]   (host)
    kernel_test.py --guest OUT                           (in the guest)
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
# 9150 family 3 (65-byte reports), 9050 family 1 (a key that streams the
# selected page in groups, about 4 000 reports a second, whose every read and
# write selects a page first).  A family-2 key answers a page read with
# the whole page, of which the library reads what it needs: the virtual
# backend never hands over the rest, the kernel takes it all, so there the
# guest's trace holds the host's in order, with the same output reports.
TABLES = [
    ("configured", "configured", 9181, TABLE, True),
    ("range-family4", "range", 9200, SHORT, True),
    ("range-family2", "range", 9100, SHORT, False),
    ("range-family3", "range", 9150, SHORT, True),
    ("onlypid", "only-pid", 8960, SHORT, True),
    ("range-family1", "range", 9050, SHORT, "outputs"),
]
# The configured key's table through the Windows HID stack under wine: the
# release DLLs of both Windows targets, each through a prefix of its own
# architecture, compared with the host's run of the configured table.
WINDOWS = ["win64", "win32"]
# What each ctest entry runs: the default one everything but the 32-bit
# Windows table, whose prefix is made in the guest and whose wine is slower
# there; that one alone (with the host's configured table to compare with)
# is the entry labelled "slow".
PARTS = {"default": (True, ["win64"]), "win32": (False, ["win32"])}
WINE_OVERRIDES = "mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
KEY_VENDOR = "0925"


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


def windows_parts(cfg, names):
    """The Windows tables that can run here, and a line for each that cannot."""
    run, skipped = [], []
    for name in names:
        w = cfg["windows"][name]
        missing = [w[k] for k in ("lib", "table", "loader") if not os.path.exists(w[k])]
        if missing:
            skipped.append("skip table %s: %s not there (the %s build, or wine)" % (name, ", ".join(missing), name))
        else:
            run.append(name)
    return run, skipped


def wine_env(prefix, loader):
    e = dict(os.environ)
    e.pop("DISPLAY", None)
    e.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": WINE_OVERRIDES, "WINELOADER": loader})
    return e


def make_prefix(prefix, loader, arch):
    """A wine prefix for the guest: made once (the 64-bit one on the host, in
    seconds; the 32-bit one in the guest, whose kernel runs 32-bit code), with
    winebus's SDL backend off, so the key reaches wine through hidraw alone.
    Returns an error text, or "" when the prefix is ready."""
    ready = prefix + ".ready"
    if os.path.exists(ready):
        return ""
    shutil.rmtree(prefix, ignore_errors=True)
    env = wine_env(prefix, loader)
    env["WINEARCH"] = arch
    steps = [[loader, "wineboot", "-i"],
             [loader, "reg", "add", r"HKLM\System\CurrentControlSet\Services\winebus", "/v", "Enable SDL", "/t",
              "REG_DWORD", "/d", "0", "/f"]]
    for step in steps:
        r = subprocess.run(step, capture_output=True, text=True, env=env, timeout=1200)
        if r.returncode != 0:
            return "%s: exit %d: %s" % (" ".join(step[1:3]), r.returncode, (r.stdout + r.stderr)[-500:])
    subprocess.run([os.path.join(os.path.dirname(loader), "wineserver"), "-w"], env=env, timeout=600)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        return "no system.reg in " + prefix
    open(ready, "w").close()
    return ""


def host(config, part):
    cfg = json.load(open(config))
    linux, windows = PARTS[part]
    if part != "default":
        cfg["out"] += "-" + part
    out = cfg["out"]
    cfg["linux_cases"] = linux
    tables = TABLES if linux else TABLES[:1]
    started_all = time.monotonic()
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
    for name, mode, pid, _, _ in tables:
        make_image(cfg, os.path.join(out, "images", name + ".img"), pid, mode, model="2" if mode != "range" else "9")

    verdicts = []
    cfg["run_windows"], skipped = windows_parts(cfg, windows)
    verdicts += skipped
    if "win64" in cfg["run_windows"]:
        w = cfg["windows"]["win64"]
        t = time.monotonic()
        error = make_prefix(os.path.join(cfg["cache"], "wine-win64"), w["loader"], "win64")
        if error:
            verdicts.append("FAIL table win64: the wine prefix could not be made: " + error)
            cfg["run_windows"].remove("win64")
        print("wine prefix (64-bit) ready in %.1f s" % (time.monotonic() - t))

    # The same tables through the test flavours over the virtual backend.
    runtime = sh(["gcc", "-print-file-name=" + ASAN_RUNTIME]).stdout.strip()
    started = time.monotonic()
    for name, mode, pid, table, _ in tables:
        img = os.path.join(out, "host", name + ".img")
        shutil.copy(os.path.join(out, "images", name + ".img"), img)
        env = {"HK_VKEY_IMAGE": img, "HK_VKEY_TRACE": os.path.join(out, "host", name + ".trace"),
               "LD_PRELOAD": runtime, "ASAN_OPTIONS": "detect_leaks=0"}
        run_table(cfg, cfg["test_libs"][mode], table, os.path.join(out, "host", name + ".results"), env)
    host_time = time.monotonic() - started

    with open(os.path.join(out, "config.json"), "w") as f:
        json.dump(cfg, f)
    started = time.monotonic()
    genv = dict(os.environ)
    genv["HK_GUEST_CACHE"] = cfg["cache"]
    # Making the 32-bit prefix in the guest takes minutes the first time.
    genv["HK_GUEST_TIMEOUT"] = "900" if linux else "1500"
    g = subprocess.run([os.path.join(HERE, "run_guest.sh"), vmlinux, initramfs, cfg["tree"], out,
                        os.path.abspath(__file__), "--guest"], capture_output=True, text=True, env=genv)
    guest_time = time.monotonic() - started
    with open(os.path.join(out, "console.log"), "w") as f:
        f.write(g.stdout + g.stderr)

    vfile = os.path.join(out, "guest", "verdicts")
    if os.path.exists(vfile):
        verdicts += [line.rstrip("\n") for line in open(vfile)]
    else:
        verdicts.append("FAIL guest: no verdicts (console in %s)" % os.path.join(out, "console.log"))
    compared = [(name, name, exact) for name, _, _, _, exact in tables] if linux else []
    # The USB rig and the Windows tables run the configured key's table.
    compared += [(name, "configured", TABLES[0][4])
                 for name in (["usb-configured"] if linux else []) + cfg["run_windows"]]
    for name, host_name, exact in compared:
        files = [(os.path.join(out, "host", host_name + "." + kind), os.path.join(out, "guest", name + "." + kind))
                 for kind in ("results", "img", "trace")]
        differ = [kind for kind, (a, b) in zip(("results", "img"), files) if not same(a, b)]
        if not TRACE_RULES[exact](*files[2]):
            differ.append("trace")
        verdicts.append(("ok" if not differ else "FAIL") + " table %s: results, image and trace as on the host" %
                        name + ("" if not differ else " (differ: %s)" % ", ".join(differ)))
    boot = ""
    for line in g.stdout.splitlines():
        if line.startswith("guest: up"):
            boot = line.split()[2]
    for v in verdicts:
        print(v)
    failed = sum(1 for v in verdicts if v.startswith("FAIL"))
    print("host tables %.1f s; guest %.1f s (script started at %s s); whole test %.1f s" %
          (host_time, guest_time, boot or "?", time.monotonic() - started_all))
    timings = os.path.join(out, "guest", "timings")
    if os.path.exists(timings):
        print(open(timings).read().rstrip())
    print("%d passed, %d failed" % (sum(1 for v in verdicts if v.startswith("ok")), failed))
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


def same_outputs(host_trace, guest_trace):
    """The same output reports: a streaming key's input reports follow its
    clock, which differs between the two runs."""
    if not (os.path.exists(host_trace) and os.path.exists(guest_trace)):
        return False
    h, g = open(host_trace).read().splitlines(), open(guest_trace).read().splitlines()
    return [x for x in h if x.startswith("out ")] == [x for x in g if x.startswith("out ")]


TRACE_RULES = {True: same, False: trace_within, "outputs": same_outputs}


# --- Guest ------------------------------------------------------------------


class Bridge:
    """One virtual key in the kernel: through /dev/uhid (hkvkey_uhid), or on
    the USB bus as a gadget (hkvkey_gadget, usb=True).  settle: wait until
    udevd has handled the new node (its rules applied, wine told)."""

    def __init__(self, cfg, image, trace=None, faults=None, usb=False, settle=False):
        self.ready = image + ".ready"
        self.settle = settle
        if os.path.exists(self.ready):
            os.remove(self.ready)
        before = set(glob.glob("/dev/hidraw*"))
        cmd = [cfg["gadget"] if usb else cfg["bridge"], image, "--ready", self.ready]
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
                if self.settle:
                    sh(["udevadm", "settle", "--timeout=60"])
                return sorted(new)[0]
            time.sleep(0.05)
        raise RuntimeError("no hidraw node appeared")

    def pull(self):
        self.proc.send_signal(signal.SIGUSR1)
        deadline = time.monotonic() + 20
        while os.path.exists(self.node) and time.monotonic() < deadline:
            time.sleep(0.05)
        if self.settle:
            sh(["udevadm", "settle", "--timeout=60"])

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


def start_udevd(cfg):
    """systemd-udevd from the host's /usr, with the kit's own rule for the
    key among the host's rules: the key's node gets what the kit gives it, and
    wine's HID bus hears of keys coming and going as on a desktop."""
    os.makedirs("/etc/udev/rules.d", exist_ok=True)
    shutil.copy(cfg["kit_rules"], "/etc/udev/rules.d/")
    os.makedirs("/run/udev", exist_ok=True)
    r = sh(["/usr/lib/systemd/systemd-udevd", "--daemon"])
    return r.returncode == 0, (r.stdout + r.stderr).strip()


def wait_file(path, proc, limit):
    """Waits until `path` exists; False when the program ended first or the
    limit passed."""
    deadline = time.monotonic() + limit
    while not os.path.exists(path):
        if proc.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def parse_blocks(raw):
    """hk_kernel_table's output: what hkcli would print for each call, and the
    seconds each call took."""
    blocks, times, lines = [], [], []
    for line in open(raw).read().splitlines():
        if line.startswith("@@ "):
            blocks.append("\n".join(lines).strip())
            times.append(float(line.split()[1]))
            lines = []
        else:
            lines.append(line)
    return blocks, times


def linux_cases(cfg, v, case, image, flash_outputs, flash):
    """The release Linux libraries and hkserver: the tables, vendors, keys
    pulled, the USB rig, permissions under the kit's rule."""
    out = cfg["out"]
    gdir = os.path.join(out, "guest")
    work = "/tmp/kt"
    lib = cfg["release_libs"]
    conf = lib["configured"]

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

    def pull_during_write(usb=False):
        how = "over USB: " if usb else ""
        b = Bridge(cfg, image("pulled"), faults="unplug-after=%d" % (flash_outputs() - 5), usb=usb)
        try:
            t = time.monotonic()
            r = hkcli(cfg, conf, ["write-flash", "1", flash])
            took = time.monotonic() - t
            v.check(how + "a pull during a long write gives -5 within 5 s (%.2f s)" % took,
                    result_of(r) == "-5" and took < 5, r)
            r = hkcli(cfg, conf, ["lock-ok"])
            v.check(how + "a key gone gives -1", result_of(r) == "-1", r)
            b.replug()
            r = hkcli(cfg, conf, ["get-id"])
            v.check(how + "a replugged key works at once", result_of(r) == "1", r)
        finally:
            b.stop()
    case("pull", pull_during_write)

    # The USB rig: the configured key's table and a pull through usbhid.
    def usb_table():
        name = "usb-configured"
        img, trace = os.path.join(work, name + ".img"), os.path.join(work, name + ".trace")
        shutil.copy(os.path.join(out, "images", "configured.img"), img)
        b = Bridge(cfg, img, trace=trace, usb=True)
        try:
            run_table(cfg, conf, TABLE, os.path.join(gdir, name + ".results"))
        finally:
            b.stop()
            for f in (img, trace):
                if os.path.exists(f):
                    shutil.copy(f, gdir)
    case("table usb-configured", usb_table)
    case("pull over USB", lambda: pull_during_write(usb=True))

    def permissions():
        # A key on the USB bus, whose node gets its group and mode from the
        # kit's udev rule alone.
        b = Bridge(cfg, image("perm", id="PERM"), usb=True, settle=True)
        try:
            st = os.stat(b.node)
            v.check("the kit's udev rule gives the key's node group hkkey and mode 0660 (%d, %o)" %
                    (st.st_gid, st.st_mode & 0o777), st.st_gid == 998 and st.st_mode & 0o777 == 0o660)
            as_user = ["setpriv", "--reuid=1000", "--regid=1000", "--clear-groups", "--"]
            r = hkcli(cfg, conf, ["get-id"], prefix=as_user)
            v.check("a user not in hkkey gets -1", result_of(r) == "-1", r)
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
            in_group = ["setpriv", "--reuid=1000", "--regid=1000", "--groups=998", "--"]
            r = hkcli(cfg, conf, ["get-id"], prefix=in_group)
            v.check("a user in hkkey opens the key", "PERM" in r, r)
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



def guest(out):
    cfg = json.load(open(os.path.join(out, "config.json")))
    gdir = os.path.join(out, "guest")
    work = "/tmp/kt"
    os.makedirs(work, exist_ok=True)
    v = Verdicts(os.path.join(gdir, "verdicts"))
    lib = cfg["release_libs"]
    timings = open(os.path.join(gdir, "timings"), "w")

    def case(name, fn):
        started = time.monotonic()
        try:
            fn()
        except Exception as e:  # a case that breaks is a failed case, the rest still run
            v.check(name, False, "%s: %s" % (type(e).__name__, e))
        timings.write("guest %s: %.1f s\n" % (name, time.monotonic() - started))
        timings.flush()

    udevd, why = start_udevd(cfg)
    v.check("systemd-udevd runs in the guest with the kit's rule", udevd, why)
    conf = lib["configured"]
    flash = "x" * 76
    counted = {}

    def image(name, **areas):
        path = os.path.join(work, name + ".img")
        make_image(cfg, path, 9181, "configured", **areas)
        return path

    def flash_outputs():
        """How many output reports one whole flash write takes, counted once;
        the pulls land five reports before its end."""
        if "n" not in counted:
            trace = os.path.join(work, "count.trace")
            b = Bridge(cfg, image("count"), trace=trace)
            try:
                hkcli(cfg, conf, ["write-flash", "1", flash])
            finally:
                b.stop()
            counted["n"] = sum(1 for line in open(trace) if line.startswith("out "))
        return counted["n"]

    if cfg["linux_cases"]:
        linux_cases(cfg, v, case, image, flash_outputs, flash)

    # The Windows tables: the release DLLs in one wine process each, through
    # wine's HID bus (winebus over hidraw, hidclass, SetupAPI and HID.DLL).
    def windows(name):
        w = cfg["windows"][name]
        lower = os.path.join(cfg["cache"], "wine-" + name)
        if name == "win32":
            t = time.monotonic()
            error = make_prefix(lower, w["loader"], "win32")
            timings.write("guest wine prefix %s: %.1f s\n" % (name, time.monotonic() - t))
            if error:
                raise RuntimeError("the 32-bit wine prefix could not be made: " + error)
        # The prefix stays as the cache has it; what wine writes goes to memory.
        top = os.path.join("/tmp", name)
        prefix = os.path.join(top, "prefix")
        for d in ("upper", "work", "prefix"):
            os.makedirs(os.path.join(top, d), exist_ok=True)
        r = sh(["mount", "-t", "overlay", "overlay", "-o",
                "lowerdir=%s,upperdir=%s/upper,workdir=%s/work" % (lower, top, top), prefix])
        assert r.returncode == 0, "overlay mount: " + r.stderr
        # The documents folder with the host file: an address where nothing
        # listens, so the release DLL's login falls back to the key at once.
        docs = os.path.join(prefix, "drive_c", "users", "root", "Documents")
        if os.path.islink(docs) or os.path.isfile(docs):
            os.remove(docs)
        os.makedirs(docs, exist_ok=True)
        with open(os.path.join(docs, "HKHOST.INI"), "w") as f:
            f.write(cfg["no_server"] + "\r\n")
        env = wine_env(prefix, w["loader"])

        mark = {k: os.path.join(work, name + "." + k) for k in
                ("table-done", "removed", "nokey", "pull-ready", "pulled", "replugged")}
        lines = ["@key " + KEY_VENDOR] + ["\t".join(a) for a in TABLE]
        # The pull: a fresh key that leaves five reports before the end of a
        # flash write; the key gone is asked for once wine has seen it go.
        lines += ["@mark Z:" + mark["table-done"], "@wait Z:" + mark["removed"], "@nokey " + KEY_VENDOR,
                  "@mark Z:" + mark["nokey"], "@wait Z:" + mark["pull-ready"], "@key " + KEY_VENDOR,
                  "write-flash\t1\t" + flash, "@nokey " + KEY_VENDOR, "lock-ok", "@mark Z:" + mark["pulled"],
                  "@wait Z:" + mark["replugged"], "@key " + KEY_VENDOR, "get-id"]
        table_file, raw = os.path.join(work, name + ".table"), os.path.join(work, name + ".raw")
        with open(table_file, "w") as f:
            f.write("\n".join(lines) + "\n")
        outs = flash_outputs()
        img, trace = os.path.join(work, name + ".img"), os.path.join(work, name + ".trace")
        shutil.copy(os.path.join(out, "images", "configured.img"), img)
        b = Bridge(cfg, img, trace=trace, settle=True)
        log = open(os.path.join(gdir, name + ".log"), "w")
        started = time.monotonic()
        proc = subprocess.Popen([w["loader"], w["table"], w["lib"], "Z:" + table_file, "Z:" + raw], env=env,
                                stdout=log, stderr=log)
        def save_results(blocks):
            with open(os.path.join(gdir, name + ".results"), "w") as f:
                for args, block in zip(TABLE, blocks):
                    f.write("$ " + " ".join(args) + "\n" + block + "\n")

        pulled, table_time = None, -1.0
        try:
            ok = wait_file(mark["table-done"], proc, 900)
            table_time = time.monotonic() - started
            b.stop()
            for f in (img, trace):
                if os.path.exists(f):
                    shutil.copy(f, gdir)
            if os.path.exists(raw):
                save_results(parse_blocks(raw)[0])
            assert ok, "the table did not finish (exit %s)" % proc.poll()
            open(mark["removed"], "w").close()
            assert wait_file(mark["nokey"], proc, 300), "wine did not see the key go"
            pulled = Bridge(cfg, image(name + "-pulled"), faults="unplug-after=%d" % (outs - 5), settle=True)
            open(mark["pull-ready"], "w").close()
            assert wait_file(mark["pulled"], proc, 300), "the pull did not finish"
            pulled.replug()
            open(mark["replugged"], "w").close()
            proc.wait(timeout=300)
        finally:
            if proc.poll() is None:
                proc.kill()
            if pulled:
                pulled.stop()
            log.close()
            sh([os.path.join(os.path.dirname(w["loader"]), "wineserver"), "-k"], env=env)
            timings.write("guest %s table (one wine process, %d calls): %.1f s; with the pull %.1f s\n" %
                          (name, len(TABLE), table_time, time.monotonic() - started))
        blocks, times = parse_blocks(raw)
        rest, rest_times = blocks[len(TABLE):], times[len(TABLE):]
        assert len(rest) == 3, "the pull's calls did not all run: %r" % rest
        v.check("%s: a pull during a long write gives -5 within 5 s (%.2f s)" % (name, rest_times[0]),
                result_of(rest[0]) == "-5" and rest_times[0] < 5, rest[0])
        v.check("%s: a key gone gives -1" % name, result_of(rest[1]) == "-1", rest[1])
        v.check("%s: a replugged key works" % name, result_of(rest[2]) == "1", rest[2])

    for name in cfg["run_windows"]:
        case("windows " + name, lambda name=name: windows(name))
    timings.close()
    return 0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--config")
    p.add_argument("--guest")
    p.add_argument("--part", choices=sorted(PARTS), default="default")
    a = p.parse_args()
    if a.guest:
        return guest(a.guest)
    return host(a.config, a.part)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Drives the five key tools (64-bit test builds, or the 32-bit release
builds, over the virtual-key flavour of the hybrid library) under wine and an
X display.

Each case makes a virtual key image with hkvkey, starts a tool from a folder
of its own beside the library (--library), plays the user (real clicks with
xdotool on the tool's buttons; the probe types into fields and answers the
tool's boxes), reads the window back through window messages, and afterwards
reads the key image with `hkvkey show`.  Screenshots of every tool go to the
--screenshots folder.
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "ui"))
import wine_ui  # noqa: E402
from wine_ui import centre, click_until, screenshot, wait_for, wine  # noqa: E402

ARGS = None
TOOLS = ["KeyProbe", "KeyEnroll", "KeySetup", "KeyWipe", "KeyBrowser"]
RESULTS, STATUS = 900, 901
PROMPT = "Dongle Server Location Setting"


def winpath(path):
    return "Z:" + str(path).replace("/", "\\")


def hkvkey(*args):
    r = wine(ARGS.hkvkey, *args)
    if r.returncode != 0:
        raise AssertionError(f"hkvkey {' '.join(map(str, args))}: {r.stdout} {r.stderr}")
    return r.stdout


def make_key(name, **areas):
    """A configured key (model 4, extended blocks) with the given areas set."""
    image = Path(ARGS.work) / f"{name}.img"
    image.unlink(missing_ok=True)
    hkvkey("create", winpath(image), "--pid", "9181", "--mode", "configured", "--force")
    for area, value in areas.items():
        hkvkey("set", winpath(image), area.replace("_", "-"), value)
    return image


def show(image):
    """The image as hkvkey shows it: area name -> value."""
    lines = hkvkey("show", winpath(image)).splitlines()
    return dict(line.split(": ", 1) if ": " in line else (line.rstrip(":"), "") for line in lines)


def zeros(n):
    return "hex:" + "00" * n


class Tool:
    """One running tool: its window read through the probe, its buttons
    clicked for real."""

    def __init__(self, name, image=None, faults=None, prompts=True, folder="Key Tools"):
        self.name = name
        self.cls = "T" + name
        self.image = image
        env = dict(os.environ, HK_VKEY_IMAGE=winpath(image) if image else "")
        if faults:
            env["HK_VKEY_FAULTS"] = faults
        if self.state_or_none().get("window"):
            raise AssertionError(f"a window of {name} is already open on this display")
        self.answerer = None
        if prompts:
            # No key server answers: the library asks for one, and an emptied
            # answer sends it on to the local (virtual) key.
            self.answerer = subprocess.Popen([ARGS.wine_run, ARGS.probe, "answer-prompts"],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.process = subprocess.Popen([ARGS.wine_run, str(Path(ARGS.work) / folder / f"{name}.EXE")],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(f"{name}'s window", lambda: self.state().get("visible"), timeout=60)
        except BaseException:
            self.close()
            raise

    def state_or_none(self):
        try:
            out = wine(ARGS.probe, "window", self.cls).stdout
        except subprocess.TimeoutExpired:
            # Wine itself was slow to run the probe: nothing learnt of the tool.
            return {"noAnswer": True, "probeLate": True}
        return json.loads(out[out.index("{"):])

    def state(self):
        """The window as the probe reads it, once the tool answers.  It does
        not while its window's thread works on the key (a whole reset, with a
        pause after every fixed-memory write); that is waited out for as long
        as the key's image keeps changing.  Only the time in which the tool was
        asked and did not answer counts, so a loaded machine, where wine is
        slow to start the probe, makes the answer late, not missing."""
        last, stalled = self.progress(), 0.0
        end = time.monotonic() + 600 * wine_ui.TIME_SCALE
        while True:
            began = time.monotonic()
            state = self.state_or_none()
            if not state.get("noAnswer"):
                return state
            time.sleep(0.1)
            now = self.progress()
            if now != last:
                last, stalled = now, 0.0
            elif not state.get("probeLate"):
                stalled += time.monotonic() - began
            if stalled > 120 * wine_ui.TIME_SCALE or time.monotonic() > end:
                raise AssertionError(f"{self.name} did not answer for {stalled:.0f} s while its key did not change")

    def progress(self):
        """What changes while the tool works: its key's image (every write the
        key stores saves a new file in its place).  A tool that has ended makes
        none."""
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended (exit code {self.process.returncode})")
        try:
            st = os.stat(self.image) if self.image else None
        except FileNotFoundError:
            return None
        return st and (st.st_ino, st.st_mtime_ns, st.st_size)

    def controls(self):
        return {c["id"]: c for c in self.state()["controls"] if c["id"]}

    def text(self, control_id):
        return self.controls()[control_id]["text"]

    def results(self):
        return self.text(RESULTS).splitlines()

    def wait_status(self, *words, timeout=60):
        """Waits until the status line starts with one of `words`."""
        try:
            return wait_for(f"{self.name}'s status {words}",
                            lambda: (lambda t: t if t.startswith(words) else None)(self.text(STATUS)), timeout=timeout)
        except AssertionError:
            # The whole screen, to see what the tool was waiting for.
            self.screen("stuck")
            raise

    def set(self, control_id, text):
        self.assert_ok(wine(ARGS.probe, "set", self.cls, control_id, text))

    def type_into(self, control_id, keys, text):
        """Real typing: a click into the field, then keys and text."""
        x, y = centre(self.controls()[control_id]["rect"])
        click_until("the field to take the focus", (x, y),
                    lambda: wine(ARGS.probe, "focus", self.cls).stdout.strip() == str(control_id))
        subprocess.run(["xdotool", "key", "--delay", "30", *keys], check=True, timeout=30)
        subprocess.run(["xdotool", "type", "--delay", "30", text], check=True, timeout=30)

    def select(self, control_id, index):
        self.assert_ok(wine(ARGS.probe, "select", self.cls, control_id, index))

    def screen(self, what):
        """The whole screen as TOOL-WHAT.png among the screenshots."""
        Path(ARGS.screenshots).mkdir(parents=True, exist_ok=True)
        screenshot((0, 0, 1280, 1024), Path(ARGS.screenshots) / f"{self.name}-{what}.png")

    def press(self, control_id, until):
        """A real click on the button; `until` tells that it was taken."""
        try:
            return click_until(f"{self.name} to take the click", centre(self.controls()[control_id]["rect"]), until)
        except AssertionError:
            # The whole screen and the tool's boxes, to see where the click went
            # or what holds up its effect.
            self.screen(f"click-{control_id}")
            print(f"{self.name} when the click's effect did not come: {self.state_or_none()}", file=sys.stderr)
            raise

    def dialog(self, cls):
        """Waits for a box of the tool: "TInputBox" or "#32770" (message box)."""
        return wait_for(f"a {cls} box of {self.name}",
                        lambda: next((d for d in self.state()["dialogs"] if d["class"] == cls), None))

    def answer(self, button, text=None):
        """Answers the tool's box (captioned with the tool's title)."""
        state = self.state()
        boxes = {d["handle"] for d in state["dialogs"]}
        args = ["answer", self.cls, button] + ([text] if text is not None else [])
        wait_for("the box to take the answer", lambda: wine(ARGS.probe, *args).returncode == 0)
        # Another box may follow at once; this one must be gone.
        wait_for("the box to close", lambda: not boxes & {d["handle"] for d in self.state()["dialogs"]})

    def screenshot(self, suffix=""):
        shots = Path(ARGS.screenshots)
        shots.mkdir(parents=True, exist_ok=True)
        state = self.state()
        screenshot(state["window"], shots / f"{self.name}{suffix}.png")
        for i, d in enumerate(state["dialogs"]):
            screenshot(d["rect"], shots / f"{self.name}{suffix}-box{i + 1}.png")

    def close(self):
        if self.process.poll() is None:
            try:
                wine(ARGS.probe, "close-window", self.cls)
                self.process.wait(timeout=30 * wine_ui.TIME_SCALE)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.answerer:
            self.answerer.kill()
            self.answerer.wait()

    @staticmethod
    def assert_ok(result):
        if result.returncode != 0:
            raise AssertionError(f"probe: {result.args[1:]} failed")


class KeyTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        folder = Path(ARGS.work) / "Key Tools"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name in TOOLS:
            shutil.copy(Path(ARGS.tools) / f"{name}.EXE", folder)
        shutil.copy(ARGS.library, folder)
        # A tool without the key library beside it.
        lonely = Path(ARGS.work) / "Lonely Tool"
        shutil.rmtree(lonely, ignore_errors=True)
        lonely.mkdir(parents=True)
        shutil.copy(Path(ARGS.tools) / "KeyProbe.EXE", lonely)
        # Nobody listens at this address, so a login without a server fails
        # at once and falls back to the local key.
        Tool.assert_ok(wine(ARGS.probe, "hostfile", f"{ARGS.net}.98"))

    @classmethod
    def tearDownClass(cls):
        wine(ARGS.probe, "hostfile", "-")

    def start(self, name, image=None, **kw):
        tool = Tool(name, image, **kw)
        self.addCleanup(tool.close)
        return tool

    # ---- KeyProbe -----------------------------------------------------------

    def test_probe_shows_what_hkvkey_put_on_the_key(self):
        image = make_key("probe", id="TK-0042", batch="LOT-7", counter="321", read_password="rpw")
        key = show(image)
        tool = self.start("KeyProbe", image)
        # The key refuses the empty read password: the tool asks for it; a
        # wrong answer is refused in words and asked again.
        box = tool.dialog("TInputBox")
        self.assertIn("read password", box["text"])
        tool.screenshot("-password")
        tool.answer(1, "nope")
        tool.dialog("TInputBox")
        tool.answer(1, "rpw")
        tool.wait_status("Checked.")
        c = tool.controls()
        self.assertEqual(c[101]["text"], "the key plugged into this computer")
        self.assertEqual(c[102]["text"], "HK_vKEY2")  # model 4
        self.assertEqual((c[103]["text"], c[104]["text"], c[105]["text"]), (key["id"], key["batch"], key["counter"]))
        self.assertEqual(c[106]["text"], "yes (hk_lock_ok: 1 success)")
        results = tool.results()
        self.assertIn("Read ID with the empty read password: -3 wrong password", results)
        self.assertIn("Read ID: -3 wrong password", results)
        tool.screenshot()
        # Check again: everything is read anew (the remembered password
        # needs no question).
        tool.set(101, "")
        tool.press(110, lambda: tool.text(101))
        tool.wait_status("Checked.")
        self.assertEqual(tool.text(101), "the key plugged into this computer")
        self.assertEqual(tool.text(103), "TK-0042")

    def test_probe_through_a_key_server(self):
        image = make_key("served", id="SRV-1")
        address = f"{ARGS.net}.50"
        server = subprocess.Popen([ARGS.wine_run, ARGS.hkserver, "--listen", address, "--virtual-key",
                                   winpath(image)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (server.kill(), server.wait()))

        def accepts():
            try:
                socket.create_connection((address, 5656), timeout=1).close()
                return True
            except OSError:
                return False
        wait_for("the key server to accept", accepts, timeout=60, step=0.5)
        Tool.assert_ok(wine(ARGS.probe, "hostfile", address))
        self.addCleanup(lambda: wine(ARGS.probe, "hostfile", f"{ARGS.net}.98"))
        # No local key at all: what the tool shows came through the server.
        tool = self.start("KeyProbe", None, prompts=False)
        tool.wait_status("Checked.", "No key")
        c = tool.controls()
        self.assertEqual(c[101]["text"], f"through the key server at {address}")
        self.assertEqual(c[103]["text"], "SRV-1")
        tool.screenshot("-server")

    def test_failures_are_shown_in_words(self):
        cases = [  # tool, key image areas (None: no key at all), faults, folder, status, result line
            ("KeyProbe", None, None, "Key Tools", "No key: -1 no key found", "Log in: -1 no key found"),
            ("KeyBrowser", None, None, "Key Tools", "No key: -1 no key found", "Log in: -1 no key found"),
            # The key is pulled out right after the login.
            ("KeyProbe", {}, "0:unplug-after=0", "Key Tools", "Checked.", "Read model: -5 writing to the key failed"),
            ("KeyProbe", {}, "0:unplug-after=0", "Key Tools", "Checked.", "Read ID: -1 no key found"),
            # No key library beside the program.
            ("KeyProbe", {}, None, "Lonely Tool", "The key library cannot be loaded.",
             f"{Path(ARGS.library).name}: cannot load the key library (system error 126)"),
        ]
        for name, areas, faults, folder, status, line in cases:
            with self.subTest(tool=name, faults=faults, folder=folder):
                image = make_key(f"fail-{name}", **areas) if areas is not None else None
                tool = Tool(name, image, faults=faults, folder=folder)
                try:
                    tool.wait_status(status[:12])
                    self.assertEqual(tool.text(STATUS), status)
                    self.assertIn(line, tool.results())
                finally:
                    tool.close()

    # ---- KeyEnroll ----------------------------------------------------------

    def fill_enroll(self, tool):
        for control_id, value in [(201, "CUST-77"), (202, "B2026"), (203, "Licensed to Example Ltd"), (204, "1500"),
                                  (205, "newr"), (206, "neww")]:
            tool.set(control_id, value)

    def test_enroll_writes_an_identity_and_reads_it_back(self):
        image = make_key("enroll", read_password="oldr", write_password="oldw")
        tool = self.start("KeyEnroll", image)
        tool.wait_status("Fill in")
        self.fill_enroll(tool)
        tool.press(210, lambda: self.assertIsNotNone(tool.dialog("TInputBox")) or True)
        # Read password first (the empty one is refused), then the write password.
        tool.answer(1, "oldr")
        box = tool.dialog("TInputBox")
        self.assertIn("write password", box["text"])
        tool.answer(1, "oldw")
        box = tool.dialog("#32770")
        for shown in ["VK009181", "CUST-77", "B2026", "Licensed to Example Ltd", "1500", "newr", "neww"]:
            self.assertIn(shown, box["text"])
        tool.screenshot("-confirm")
        tool.answer(1)
        self.assertEqual(tool.wait_status("Registered", "Written", "Not"),
                         "Registered: every value read back as written.")
        tool.screenshot()
        tool.close()
        key = show(image)
        osign = "Licensed to Example Ltd".encode().hex()
        self.assertEqual({k: key[k] for k in ["id", "batch", "counter", "read-password", "write-password", "osign"]},
                         {"id": "CUST-77", "batch": "B2026", "counter": "1500", "read-password": "newr",
                          "write-password": "neww", "osign": "hex:" + osign + "00" * (51 - len(osign) // 2)})

    def test_enroll_with_a_wrong_write_password_changes_nothing(self):
        image = make_key("enroll-bad", write_password="oldw")
        before = show(image)
        tool = self.start("KeyEnroll", image)
        tool.wait_status("Fill in")
        self.fill_enroll(tool)
        tool.press(210, lambda: tool.state()["dialogs"])
        tool.answer(1, "wrong")
        tool.dialog("#32770")
        tool.answer(1)
        self.assertEqual(tool.wait_status("Not registered"),
                         "Not registered: Write key ID failed: -3 wrong password")
        self.assertIn("Write key ID: -3 wrong password", tool.results())
        tool.screenshot("-wrong-password")
        tool.close()
        self.assertEqual(show(image), before)

    # ---- KeySetup -----------------------------------------------------------

    def test_setup_writes_what_changed_and_loads_and_saves_files(self):
        block1 = bytes(range(1, 101))
        block3 = bytes(range(100, 175))
        image = make_key("setup", block1="hex:" + block1.hex(), block3="hex:" + block3.hex() + "ff",
                         write_password="w1")
        tool = self.start("KeySetup", image)
        tool.wait_status('Key "VK009181"')
        areas = [c for c in tool.state()["controls"] if c["id"] == 301]
        self.assertTrue(areas)
        # Block 1 is shown first; four bytes changed in hex.
        self.assertTrue(tool.text(303).startswith("01 02 03 04 05"))
        tool.type_into(303, ["ctrl+Home"] + ["shift+Right"] * 11, "de ad be ef")
        self.assertTrue(tool.text(303).startswith("de ad be ef 05"))
        # Block 2 loaded from a file of 10 bytes.
        loaded = Path(ARGS.work) / "block2 in.bin"
        loaded.write_bytes(b"FROM-FILE!")
        tool.select(301, 1)
        tool.set(305, winpath(loaded))
        tool.press(307, lambda: tool.text(STATUS).startswith("Loaded"))
        self.assertTrue(tool.text(304).startswith("FROM-FILE!"))
        # Block 3 saved to a file as the key holds it.
        saved = Path(ARGS.work) / "block3 out.bin"
        saved.unlink(missing_ok=True)
        tool.select(301, 2)
        tool.set(305, winpath(saved))
        tool.press(308, lambda: tool.text(STATUS).startswith("Saved"))
        self.assertEqual(saved.read_bytes(), block3)
        tool.screenshot()
        tool.press(309, lambda: tool.state()["dialogs"])
        tool.answer(1, "w1")
        status = tool.wait_status("Written", "1 area", "2 area")
        results = tool.results()
        self.assertEqual(status, "Written and read back: 2 area(s).", results)
        # Only the bytes that changed are written.
        self.assertIn("Write Block 1 bytes 1 to 4: 1 success", results)
        self.assertIn("Write Block 2 bytes 1 to 10: 1 success", results)
        self.assertIn("Read back Block 1: as written", results)
        self.assertFalse([r for r in results if r.startswith("Write Block 3")])
        tool.close()
        key = show(image)
        self.assertEqual(key["block1"], "hex:" + (b"\xde\xad\xbe\xef" + block1[4:]).hex() + "00")
        self.assertEqual(key["block2"], "hex:" + b"FROM-FILE!".hex() + "00" * 91)
        self.assertEqual(key["block3"], "hex:" + block3.hex() + "ff")

    # ---- KeyWipe ------------------------------------------------------------

    def wipe_key(self, name):
        return make_key(name, id="WIPE-ME", batch="B1", osign="hex:" + "41" * 51, sign="hex:" + "42" * 76,
                        block1="hex:" + "43" * 100, block4="hex:" + "44" * 75, flash="hex:" + "45" * 76,
                        eblock2="hex:" + "46" * 512, counter="77", read_password="r9", write_password="w9")

    def test_wipe_resets_every_area(self):
        image = self.wipe_key("wipe")
        tool = self.start("KeyWipe", image)
        tool.dialog("TInputBox")
        tool.answer(1, "r9")
        tool.wait_status("Press Reset")
        self.assertEqual(tool.text(401), "WIPE-ME")
        tool.press(410, lambda: tool.state()["dialogs"])
        box = tool.dialog("#32770")
        self.assertIn('"WIPE-ME"', box["text"])
        tool.screenshot("-confirm")
        tool.answer(1)
        tool.dialog("TInputBox")
        tool.answer(1, "w9")
        self.assertEqual(tool.wait_status("Reset", "Not reset"),
                         "Reset: every area is zero, the counter 0, both passwords empty.")
        tool.screenshot()
        tool.close()
        key = show(image)
        expected = {"model": "4", "id": "", "batch": "", "osign": zeros(51), "sign": zeros(76), "counter": "0",
                    "read-password": "", "write-password": "", "flash": zeros(76)}
        expected.update({f"block{n}": zeros(101 if n < 3 else 76) for n in range(1, 5)})
        expected.update({f"eblock{n}": zeros(512) for n in range(1, 4)})
        self.assertEqual({k: v for k, v in key.items() if v != expected.get(k)}, {})
        self.assertEqual(key, expected)

    def test_wipe_names_what_it_could_not_reset(self):
        cases = [  # why, faults, answer for the write password
            ("wrong write password", None, "nope"),
            # The key is pulled out in the middle of the reset.
            ("unplugged", "0:unplug-after=400", "w9"),
        ]
        for why, faults, password in cases:
            with self.subTest(why=why):
                image = self.wipe_key("wipe-" + why.replace(" ", "-"))
                before = show(image)
                tool = Tool("KeyWipe", image, faults=faults)
                try:
                    tool.dialog("TInputBox")
                    tool.answer(1, "r9")
                    tool.wait_status("Press Reset")
                    tool.press(410, lambda: tool.state()["dialogs"])
                    tool.dialog("#32770")
                    tool.answer(1)
                    tool.dialog("TInputBox")
                    tool.answer(1, password)
                    status = tool.wait_status("Reset", "Not reset")
                    results = tool.results()
                    tool.screenshot("-" + why.replace(" ", "-"))
                finally:
                    tool.close()
                key = show(image)
                done = [r[len("Reset "):].split(":")[0] for r in results if r.startswith("Reset ") and
                        r.endswith(": 1 success")]
                if why == "wrong write password":
                    self.assertEqual(status, "Not reset: the write password was not taken (-3 wrong password); "
                                             "nothing changed.")
                    self.assertEqual(done, [])
                    self.assertEqual(key, before)
                    continue
                # Every area it could not reset is named with the reason in
                # words: the write that met the unplug failed, and no key was
                # found for the ones after it.
                failed = [r[len("Not reset: "):] for r in results if r.startswith("Not reset: ")]
                self.assertTrue(status.startswith("Not reset: "), status)
                self.assertTrue(failed, results)
                self.assertRegex(failed[0], r"\((-5 writing to the key failed|-1 no key found)\)$")
                for f in failed[1:]:
                    self.assertTrue(f.endswith("(-1 no key found)"), f)
                self.assertTrue(done, "reset began before the key went")
                # What it reported as reset is reset on the key.
                names = {"Key ID": ("id", ""), "Batch code": ("batch", ""), "Osign": ("osign", zeros(51))}
                for area in done:
                    if area in names:
                        self.assertEqual(key[names[area][0]], names[area][1], area)
                self.assertNotEqual(key["write-password"], "", "the write password was still to come")

    # ---- KeyBrowser ---------------------------------------------------------

    def test_browser_shows_every_area_with_offsets(self):
        block2 = b"Hello, key! " + bytes(range(0, 20))
        image = make_key("browse", block2="hex:" + block2.hex(), counter="4242", eblock3="hex:" + "ab" * 512)
        tool = self.start("KeyBrowser", image)
        tool.wait_status("Read.")
        view = tool.text(501).splitlines()
        self.assertIn("Model: HK_vKEY2", view)
        self.assertIn("Counter: 4242", view)
        at = view.index("Block 2 (100 bytes)")
        self.assertEqual(view[at + 1], "0000  48 65 6c 6c 6f 2c 20 6b 65 79 21 20 00 01 02 03  Hello, key! ....")
        self.assertEqual(view[at + 7].split("  ")[0], "0060")
        at = view.index("Extended block 3 (512 bytes)")
        self.assertEqual(view[at + 32], "01f0  " + "ab " * 16 + " " + "." * 16)
        for area in ["Osign (51 bytes)", "Signature (76 bytes)", "Flash (76 bytes)", "Block 4 (75 bytes)"]:
            self.assertIn(area, view)
        tool.screenshot()
        tool.set(501, "")
        tool.press(510, lambda: tool.text(501))
        tool.wait_status("Read.")
        self.assertIn("Counter: 4242", tool.text(501).splitlines())



def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("tools", "hkvkey", "hkserver", "probe", "wine-run", "work", "screenshots", "net"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--library", help="the tools' hkhybrid DLL (default: hkhybrid64.dll beside them)")
    parser.add_argument("--time-scale", type=float, default=1.0, help="factor on every deadline")
    ARGS, rest = parser.parse_known_args()
    ARGS.library = ARGS.library or str(Path(ARGS.tools) / "hkhybrid64.dll")
    wine_ui.WINE_RUN = ARGS.wine_run
    wine_ui.TIME_SCALE = ARGS.time_scale
    Path(ARGS.work).mkdir(parents=True, exist_ok=True)
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()

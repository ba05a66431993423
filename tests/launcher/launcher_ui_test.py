#!/usr/bin/env python3
"""Drives the real launcher window under wine and an X display.

The launcher is copied into a throw-away kit tree whose tools are copies of a
small program that records each start and runs until told to end.  Clicks are
real X input (xdotool); the window's state is read back by a probe program
through window messages; effects are checked in the tools' records.
Screenshots of every page are kept in the --screenshots folder.

With --kit FOLDER it runs on a copy of an assembled kit instead, the launcher
under test at the copy's root: every Examples and Help tile must open its own
file there, without the launcher's "missing" box.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time
import unittest
from pathlib import Path, PureWindowsPath

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "kit"))
from kit_expected import TILE_TARGETS  # noqa: E402

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "ui"))
import wine_ui  # noqa: E402
from wine_ui import centre, click, click_until, screenshot, wait_for, wine  # noqa: E402

ARGS = None
MISSING = "Feature is Missing or Not installed"
CLIENT = (874, 131)

# Visible tiles per page: (tile panel, caption, width).
PAGES = [
    ("Tools", "   Tools   ", [("Panel_Register1", "Register Dongle", 145), ("Panel_Cfg1", "Configure Dongle", 145),
                              ("Panel_Verify1", "Verify Dongle", 145), ("Panel_Reset1", "Reset Dongle", 145),
                              ("Panel_Explorer1", "Dongle Explorer", 145)]),
    ("TabSheet1", "Examples", [("Panel_Vb61", "VB6", 140), ("Panel_VbNet1", "VB .Net", 140),
                               ("Panel_CSharp1", "C#", 140), ("Panel_Java1", "Java", 140),
                               ("Panel_Delphi1", "Delphi", 140), ("Panel_VC1", "VC++", 140)]),
    ("Help", "   Help   ", [("Panel_uGuide1", "User's Guide", 160), ("Panel_SDK1", "API Func Reference", 160),
                            ("Panel_Deployment1", "Deployment Reference", 160)]),
]
HIDDEN_TILES = ["Panel_HTZ1"]
DOCUMENT_TILES = [panel for _, _, tiles in PAGES[1:] for panel, _, _ in tiles]

# Tool tiles whose program exists in the first test kit: tile stem -> program.
TOOLS = {"Register": "KeyEnroll", "Cfg": "KeySetup", "Verify": "KeyProbe"}
# Every tool tile: tile stem -> program and the class of its window.
KEY_TOOLS = {"Register": ("KeyEnroll", "TKeyEnroll"), "Cfg": ("KeySetup", "TKeySetup"),
             "Verify": ("KeyProbe", "TKeyProbe"), "Reset": ("KeyWipe", "TKeyWipe"),
             "Explorer": ("KeyBrowser", "TKeyBrowser")}


def probe():
    out = wine(ARGS.probe, "state").stdout
    state = json.loads(out[out.index("{"):])
    if state.get("noAnswer"):
        raise AssertionError("the launcher window did not answer for 3 seconds")
    return state


class Kit:
    """A kit tree with the launcher in RMX\\BIN, and beside it fake tools that
    record their starts, or the real key tools (64-bit test builds) with the
    virtual-key library."""

    def __init__(self, root: Path, real_tools=False):
        shutil.rmtree(root, ignore_errors=True)
        self.root = root
        self.bin = root / "RMX" / "BIN"
        self.bin.mkdir(parents=True)
        self.launcher = self.bin / "TessarilRMX.exe"
        shutil.copy(ARGS.launcher, self.launcher)
        if real_tools:
            tools = Path(ARGS.key_tools)
            for program, _ in KEY_TOOLS.values():
                shutil.copy(tools / f"{program}.EXE", self.bin)
            shutil.copy(ARGS.key_library or tools / "hkhybrid64.dll", self.bin)
        else:
            for program in TOOLS.values():
                shutil.copy(ARGS.tool, self.bin / f"{program}.EXE")
            # A folder where the Reset tool should be does not count as the tool.
            (self.bin / "KeyWipe.EXE").mkdir()
        vb6 = root / "RMX" / "EXAMPLES" / "VB" / "VB6"
        vb6.mkdir(parents=True)
        (vb6 / "TESSARIL.VBP").write_text("Type=Exe\n")
        delphi = root / "RMX" / "EXAMPLES" / "Delphi"
        delphi.mkdir(parents=True)
        (delphi / "SAMPLE.DPR").write_text("program Sample;\n")
        self.process = None

    def log(self, program):
        path = self.bin / f"{program}.log"
        if not path.exists():
            return []
        return [line.split("\t") for line in path.read_text().splitlines()]

    def starts(self, program):
        return [r for r in self.log(program) if r[0] == "start"]

    def ends(self, program):
        return [r for r in self.log(program) if r[0] == "end"]

    def stop(self, program):
        (self.bin / f"{program}.stop").touch()

    def start(self, env=None):
        env = dict(os.environ, **(env or {}))
        self.process = subprocess.Popen([ARGS.wine_run, str(self.launcher)], cwd=self.root,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        # Found as an X window first, so the probe never asks a window that is
        # still being built.
        wait_for("the launcher's X window", lambda: subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Tessaril Software Protection$"],
            capture_output=True, timeout=10).returncode == 0, timeout=60)
        return wait_for("the launcher window", lambda: (lambda s: s if s.get("form") and s["form"]["visible"]
                                                        else None)(probe()), timeout=30)

    def close(self):
        if self.process and self.process.poll() is None:
            wine(ARGS.probe, "close")
            try:
                self.process.wait(timeout=20 * wine_ui.TIME_SCALE)
            except subprocess.TimeoutExpired:
                self.process.kill()
        for program in list(TOOLS.values()) + ["DocViewer"]:
            self.stop(program)


class AssembledKit(Kit):
    """A copy of an assembled kit, the launcher under test at its root in place of the shipped one.

    With --in-place the kit itself (an installed one): the launcher under test
    goes beside the shipped one, under a name of its own, and goes again at
    the end, so the tree is left as it was found."""

    def __init__(self, root: Path):
        if not Path(ARGS.kit).is_dir():
            raise AssertionError(f"no kit in {ARGS.kit} (scripts/build.sh assembles it from the three builds)")
        self.process = None
        if ARGS.in_place:
            self.root = Path(ARGS.kit)
            # The tools' stop files of Kit.close go outside the tree.
            self.bin = root / "stop-files"
            self.bin.mkdir(parents=True, exist_ok=True)
            self.launcher = self.root / "TessarilRMX-under-test.exe"
        else:
            shutil.rmtree(root, ignore_errors=True)
            shutil.copytree(ARGS.kit, root, symlinks=True)
            self.root = root
            self.bin = root / "RMX" / "BIN"
            self.launcher = root / "TessarilRMX.exe"
        shutil.copy(ARGS.launcher, self.launcher)

    def close(self):
        super().close()
        if ARGS.in_place:
            self.launcher.unlink(missing_ok=True)


def register_viewer(extensions):
    """Documents of these types open in a recording program; its folder."""
    viewer = Path(ARGS.work) / "viewer"
    viewer.mkdir(parents=True, exist_ok=True)
    shutil.copy(ARGS.tool, viewer / "DocViewer.exe")
    (viewer / "DocViewer.log").unlink(missing_ok=True)
    command = f'"Z:{str(viewer / "DocViewer.exe").replace("/", chr(92))}" "%1"'
    # Wine's class root does not merge per-user classes, so the types go to
    # the machine's; they are removed again at the end (the prefix is the
    # test run's own).
    for extension in extensions:
        wine("reg", "add", rf"HKCR\{extension}", "/ve", "/d", "HkTestProject", "/f")
    wine("reg", "add", r"HKCR\HkTestProject\shell\open\command", "/ve", "/d", command, "/f")
    return viewer


def unregister_viewer(extensions):
    for extension in extensions:
        wine("reg", "delete", rf"HKCR\{extension}", "/f")
    wine("reg", "delete", r"HKCR\HkTestProject", "/f")


def warm_up():
    """A new wine prefix finishes setting itself up during its first program
    starts; one throw-away tool run keeps that out of the cases."""
    warm = Path(ARGS.work) / "warm-up"
    warm.mkdir(parents=True, exist_ok=True)
    shutil.copy(ARGS.tool, warm / "WarmUp.exe")
    (warm / "WarmUp.stop").touch()
    wine(warm / "WarmUp.exe")
    if probe().get("form"):
        raise AssertionError("a launcher window is already open on this display")


def control(state, name):
    """A component by name; two pictures carry their stem in lower case."""
    c = state["form"]["controls"]
    return c.get(name) or next(v for k, v in c.items() if k.lower() == name.lower())


def tile_part_points(state, stem):
    """Where a click lands on each part of a tile: caption, picture, margin."""
    c = state["form"]["controls"]
    tile = c[f"Panel_{stem}1"]["rect"]
    image = control(state, f"Image_{stem}")["rect"]
    caption = next(v for k, v in c.items() if v["rect"][1] == tile[1] + tile[3] - 34 and v["rect"][0] == tile[0])
    return {
        "caption": centre(caption["rect"]),
        "picture": centre(image),
        "margin": (tile[0] + 20, tile[1] + 25),
    }


def busy(state, panel):
    """A busy tile draws a two-pixel frame inside its bounds."""
    ctl = state["form"]["controls"][panel]
    return ctl["clientSize"] == [ctl["rect"][2] - 4, ctl["rect"][3] - 4]


def idle(state, panel):
    ctl = state["form"]["controls"][panel]
    return ctl["clientSize"] == ctl["rect"][2:]


def launcher_boxes(state):
    return [b for b in state["boxes"] if b["text"] == MISSING]


class LauncherWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.kit = Kit(Path(ARGS.work) / "Kit One")
        # Documents of this one type open in a recording program.
        cls.viewer = register_viewer([".vbp"])
        warm_up()
        cls.start_state = cls.kit.start()

    @classmethod
    def tearDownClass(cls):
        cls.kit.close()
        unregister_viewer([".vbp"])

    def setUp(self):
        self.state = probe()
        self.assertIsNotNone(self.state["form"], "launcher window gone")
        self.assertEqual(launcher_boxes(self.state), [])
        if self.state["form"]["page"] != 0:
            self.show_page(0)

    def show_page(self, index):
        self.state = click_until(f"page {index}", centre(self.state["form"]["tabs"][index]),
                                 lambda: (lambda s: s if s["form"]["page"] == index and
                                          s["form"]["controls"][PAGES[index][0]]["visible"] else None)(probe()))

    def test_1_window_at_start(self):
        s = self.start_state["form"]
        work = self.start_state["work"]
        self.assertEqual(s["window"][:2], work[:2], "window at the top-left of the work area")
        self.assertEqual(s["client"][2:], list(CLIENT))
        self.assertEqual(s["page"], 0, "Tools page active at start")
        c = s["controls"]
        self.assertTrue(c["Tools"]["visible"])
        self.assertFalse(c["TabSheet1"]["visible"])
        self.assertFalse(c["Help"]["visible"])
        for panel in HIDDEN_TILES:
            self.assertFalse(c[panel]["visible"], panel)

    def test_2_pages_and_tiles(self):
        shots = Path(ARGS.screenshots)
        shots.mkdir(parents=True, exist_ok=True)
        for index, (page, _, tiles) in enumerate(PAGES):
            with self.subTest(page=page):
                self.show_page(index)
                c = self.state["form"]["controls"]
                flow = c[page]["rect"]
                x = flow[0] + 1
                for panel, caption, width in tiles:
                    stem = panel[len("Panel_"):-1]
                    rect = c[panel]["rect"]
                    self.assertEqual(rect, [x, flow[1] + 1, width, 90], panel)
                    self.assertEqual(c[caption]["rect"], [x, rect[1] + 56, width, 34], caption)
                    image = control(self.state, f"Image_{stem}")
                    self.assertEqual(image["rect"], [x + 50, rect[1] + 7, width - 100, 49], stem)
                    x += width
                screenshot(self.state["form"]["window"], shots / f"{index + 1}-{page}.png")
        self.show_page(0)

    def test_3_each_part_of_a_tile_starts_its_tool_once(self):
        points = tile_part_points(self.state, "Register")
        for part in ("caption", "picture", "margin"):
            with self.subTest(part=part):
                before = len(self.kit.starts("KeyEnroll"))
                click_until("the tool to start", points[part], lambda: len(self.kit.starts("KeyEnroll")) > before)
                started = self.kit.starts("KeyEnroll")[before:]
                self.assertTrue(busy(probe(), "Panel_Register1"), "tile busy while its tool runs")
                time.sleep(0.5 * wine_ui.TIME_SCALE)
                self.assertEqual(len(self.kit.starts("KeyEnroll")), before + 1, "started exactly once")
                pid, show, cwd = started[0][1:4]
                self.assertEqual(show, "1", "started with SW_SHOWNORMAL")
                self.assertEqual(cwd.rstrip("\\").lower(), f"z:{self.kit.root}".replace("/", "\\").lower(),
                                 "tool inherits the launcher's current folder")
                self.kit.stop("KeyEnroll")
                wait_for("the tool to end", lambda: any(e[1] == pid for e in self.kit.ends("KeyEnroll")))
                wait_for("the tile to go idle", lambda: idle(probe(), "Panel_Register1"))
                (self.kit.bin / "KeyEnroll.stop").unlink()

    def test_4_missing_target_shows_the_message(self):
        cases = [  # page, tile stem, what is missing
            (0, "Reset", "a folder stands where the tool should be"),
            (2, "SDK", "the manual is absent"),
        ]
        for page, stem, why in cases:
            with self.subTest(stem=stem, why=why):
                self.show_page(page)
                s = click_until("the message box", tile_part_points(self.state, stem)["caption"],
                                lambda: (lambda s: s if launcher_boxes(s) else None)(probe()))
                box = launcher_boxes(s)[0]
                self.assertEqual(box["owner"], "form")
                # The box is shown before its owner is disabled: give it a moment.
                s = wait_for("the window disabled under the box", lambda: (
                    lambda s: s if launcher_boxes(s) and not s["form"]["enabled"] else None)(probe()), timeout=5)
                self.assertTrue(busy(s, f"Panel_{stem}1"), "tile busy until the box is closed")
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^TessarilRMX$"],
                                       capture_output=True, text=True, timeout=10).stdout.split()
                self.assertTrue(found, "message box found as an X window")
                # Dismissed with its OK button's command: synthetic keys sent
                # to a window are not always taken by wine.
                self.assertEqual(wine(ARGS.probe, "dismiss").returncode, 0)
                wait_for("the box to close", lambda: not launcher_boxes(probe()))
                wait_for("the tile to go idle", lambda: idle(probe(), f"Panel_{stem}1"))
        self.assertEqual(self.kit.log("KeyWipe"), [])
        self.show_page(0)

    def test_5_document_tiles_open_without_a_message(self):
        self.show_page(1)
        points = tile_part_points(self.state, "Vb6")
        log = self.viewer / "DocViewer.log"
        click_until("the document's program", points["picture"], lambda: log.exists() and log.read_text().strip())
        line = log.read_text().splitlines()[0].split("\t")
        self.assertIn(r"RMX\EXAMPLES\VB\VB6\TESSARIL.VBP".lower(), line[4].lower())
        self.assertEqual(line[2], "5", "documents open with SW_SHOW")
        wait_for("the tile to go idle", lambda: idle(probe(), "Panel_Vb61"))
        # A type with no program for it: nothing from the launcher either.
        click(*tile_part_points(self.state, "Delphi")["caption"])
        time.sleep(0.3 * wine_ui.TIME_SCALE)
        s = wait_for("the tile to go idle", lambda: (lambda s: s if idle(s, "Panel_Delphi1") else None)(probe()))
        self.assertEqual(launcher_boxes(s), [])
        self.assertEqual(launcher_boxes(probe()), [])
        self.show_page(0)

    def test_6_second_tool_while_the_first_runs(self):
        points = tile_part_points(self.state, "Register")
        verify = tile_part_points(self.state, "Verify")
        a0, b0 = len(self.kit.starts("KeyEnroll")), len(self.kit.starts("KeyProbe"))
        click_until("tool A", points["picture"], lambda: len(self.kit.starts("KeyEnroll")) > a0)
        click_until("tool B while A runs", verify["picture"], lambda: len(self.kit.starts("KeyProbe")) > b0)
        self.assertEqual(len(self.kit.ends("KeyEnroll")), len(self.kit.starts("KeyEnroll")) - 1, "A still running")
        self.kit.stop("KeyEnroll")
        wait_for("tool A to end", lambda: len(self.kit.ends("KeyEnroll")) == len(self.kit.starts("KeyEnroll")))
        time.sleep(0.5 * wine_ui.TIME_SCALE)
        s = probe()
        self.assertTrue(busy(s, "Panel_Register1"), "A's tile busy until B's action has returned")
        self.assertTrue(busy(s, "Panel_Verify1"))
        self.kit.stop("KeyProbe")
        wait_for("both tiles idle", lambda: (lambda s: idle(s, "Panel_Register1") and idle(s, "Panel_Verify1"))(probe()))
        (self.kit.bin / "KeyEnroll.stop").unlink()
        (self.kit.bin / "KeyProbe.stop").unlink()

    def test_7_closing_while_a_tool_runs(self):
        points = tile_part_points(self.state, "Cfg")
        click_until("the tool", points["caption"], lambda: len(self.kit.starts("KeySetup")) == 1)
        pid = self.kit.starts("KeySetup")[0][1]
        form = self.state["form"]["window"]
        # The close button at the right end of the title bar.
        click_until("the launcher to end", (form[0] + form[2] - 10, form[1] + (self.state["form"]["client"][1] - form[1]) // 2),
                    lambda: self.kit.process.poll() is not None)
        self.assertEqual(self.kit.process.wait(timeout=20 * wine_ui.TIME_SCALE), 0, "launcher ended")
        self.assertIsNone(probe()["form"])
        self.assertEqual(self.kit.ends("KeySetup"), [], "tool left running")
        self.kit.stop("KeySetup")
        wait_for("the tool to end when told", lambda: any(e[1] == pid for e in self.kit.ends("KeySetup")))


class ToolTiles(unittest.TestCase):
    """Each tool tile starts the kit's real tool: its window appears, and the
    tile stays busy until the tool is closed."""

    def test_each_tool_tile_shows_its_tool(self):
        kit = Kit(Path(ARGS.work) / "Kit Two", real_tools=True)
        image = Path(ARGS.work) / "tiles.img"
        wine(ARGS.hkvkey, "create", image, "--pid", "9181", "--mode", "configured", "--force")
        # The tools log in; with no key server the library asks for one, and
        # an emptied answer sends it to the (virtual) key.
        wine(ARGS.probe, "hostfile", f"{ARGS.net}.98")
        prompts = subprocess.Popen([ARGS.wine_run, ARGS.probe, "answer-prompts"], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            state = kit.start({"HK_VKEY_IMAGE": "Z:" + str(image).replace("/", "\\")})
            for stem, (program, window_class) in KEY_TOOLS.items():
                with self.subTest(tile=stem):
                    panel = f"Panel_{stem}1"
                    window = lambda: json.loads(wine(ARGS.probe, "window", window_class).stdout)["window"]
                    self.assertIsNone(window(), f"{program} already open")
                    click_until(f"{program}'s window", tile_part_points(state, stem)["picture"],
                                lambda: json.loads(wine(ARGS.probe, "window", window_class).stdout).get("visible"))
                    self.assertTrue(busy(probe(), panel), "tile busy while its tool runs")
                    self.assertEqual(wine(ARGS.probe, "close-window", window_class).returncode, 0)
                    wait_for("the tool to end", lambda: window() is None)
                    wait_for("the tile to go idle", lambda: idle(probe(), panel))
        finally:
            # A tool started by a click that went astray is not left behind.
            for _, window_class in KEY_TOOLS.values():
                wine(ARGS.probe, "close-window", window_class)
            prompts.kill()
            kit.close()
            wine(ARGS.probe, "hostfile", "-")


class AssembledKitTiles(unittest.TestCase):
    """The launcher at the root of a copy of the assembled kit."""

    @classmethod
    def setUpClass(cls):
        cls.kit = AssembledKit(Path(ARGS.work) / "Kit Copy")
        cls.types = sorted({PureWindowsPath(t).suffix.lower() for p, t in TILE_TARGETS if p in DOCUMENT_TILES})
        cls.viewer = register_viewer(cls.types)
        warm_up()
        cls.kit.start()

    @classmethod
    def tearDownClass(cls):
        cls.kit.close()
        unregister_viewer(cls.types)

    def test_every_document_tile_opens_its_file(self):
        log = self.viewer / "DocViewer.log"
        opened = lambda: log.read_text().splitlines() if log.exists() else []  # noqa: E731
        # As wine names the kit's folder (an installed kit lies on C:).
        root = wine("winepath", "-w", self.kit.root).stdout.strip()
        targets = dict(TILE_TARGETS)
        state = probe()
        for index in (1, 2):
            state = click_until(f"page {index}", centre(state["form"]["tabs"][index]),
                                lambda: (lambda s: s if s["form"]["page"] == index and
                                         s["form"]["controls"][PAGES[index][0]]["visible"] else None)(probe()))
            for panel, caption, _ in PAGES[index][2]:
                with self.subTest(tile=caption):
                    stem = panel[len("Panel_"):-1]
                    before = len(opened())
                    s = click_until(f"{caption} to open its file or to complain", tile_part_points(state, stem)["caption"],
                                    lambda: (lambda s: s if launcher_boxes(s) or len(opened()) > before else None)(probe()))
                    if launcher_boxes(s):
                        self.assertEqual(wine(ARGS.probe, "dismiss").returncode, 0)
                        wait_for("the box to close", lambda: not launcher_boxes(probe()))
                    wait_for("the tile to go idle", lambda: idle(probe(), panel))
                    self.assertEqual(launcher_boxes(s), [], f"{targets[panel]} is missing from the kit")
                    command = opened()[before].split("\t")[4].lower()
                    self.assertIn(f'"{root}{targets[panel]}"'.lower(), command)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("launcher", "tool", "probe", "wine-run", "work", "screenshots"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--kit", help="an assembled kit: check its document tiles instead")
    parser.add_argument("--in-place", action="store_true", help="use the --kit tree itself, not a copy")
    for name in ("key-tools", "hkvkey", "net"):
        parser.add_argument(f"--{name}", required="--kit" not in sys.argv)
    parser.add_argument("--key-library", help="the key tools' hkhybrid DLL (default: hkhybrid64.dll beside them)")
    parser.add_argument("--time-scale", type=float, default=1.0, help="factor on every deadline")
    ARGS, rest = parser.parse_known_args()
    wine_ui.WINE_RUN = ARGS.wine_run
    wine_ui.TIME_SCALE = ARGS.time_scale
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable, *sys.argv])
    tests = ["AssembledKitTiles"] if ARGS.kit else ["LauncherWindow", "ToolTiles"]
    unittest.main(argv=[sys.argv[0], "-v", *(rest or tests)])


if __name__ == "__main__":
    main()

"""What the kit must hold: the launcher's tile targets, the kit tree and the
Linux install tree.  Shared by the kit checks and the launcher's window test
on the assembled kit."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "kit"))
from layout import SAMPLES  # noqa: E402  (the kit's own table of sample places)

# Every tile of the launcher and the file it opens below the kit root, exactly
# as the launcher names it; the hidden Dongle Explorer tile too (the kit has no
# envelope tool, so its hidden tile stays without a target).
TILE_TARGETS = [
    ("Panel_Register1", r"\RMX\BIN\KeyEnroll.EXE"),
    ("Panel_Cfg1", r"\RMX\BIN\KeySetup.EXE"),
    ("Panel_Verify1", r"\RMX\BIN\KeyProbe.EXE"),
    ("Panel_Reset1", r"\RMX\BIN\KeyWipe.EXE"),
    ("Panel_Explorer1", r"\RMX\BIN\KeyBrowser.EXE"),
    ("Panel_Vb61", r"\RMX\EXAMPLES\VB\VB6\TESSARIL.VBP"),
    ("Panel_VbNet1", r"\RMX\EXAMPLES\VB\VB.NET\TESSARIL.SLN"),
    ("Panel_CSharp1", r"\RMX\EXAMPLES\C#\SAMPLE\SAMPLE.SLN"),
    ("Panel_Java1", r"\RMX\EXAMPLES\Java\Main.JAVA"),
    ("Panel_Delphi1", r"\RMX\EXAMPLES\Delphi\SAMPLE.DPR"),
    ("Panel_VC1", r"\RMX\EXAMPLES\VC\SAMPLE.SLN"),
    ("Panel_uGuide1", r"\Docs\User Manual.PDF"),
    ("Panel_SDK1", r"\Docs\API Functions Reference.PDF"),
    ("Panel_Deployment1", r"\Docs\Deployment Reference.PDF"),
]


def relative(target):
    """A tile target as a path below the kit root."""
    return target.lstrip("\\").replace("\\", "/")


def library_files(name):
    return [f"{name}.dll", f"{name}.def", f"{name}.lib", f"lib{name}.dll.a"]


# Folders whose contents are fixed, and what each holds (the tile targets in
# them included).  PE machine of the programs and libraries in each.
KIT_FOLDERS = {
    "": {"TessarilRMX.exe", "RMX", "Docs"},
    "RMX": {"BIN", "BIN64", "INCLUDE", "EXAMPLES"},
    "RMX/BIN": {*library_files("hkremote32"), *library_files("hkhybrid32"), "hkserver.exe", "hkcli.exe",
                "KeyEnroll.EXE", "KeySetup.EXE", "KeyProbe.EXE", "KeyWipe.EXE", "KeyBrowser.EXE"},
    "RMX/BIN64": {*library_files("hkremote64"), *library_files("hkhybrid64"), "hkserver.exe", "hkcli.exe",
                  "hkvkey.exe"},
    "RMX/INCLUDE": {"hkapi.h"},
    "RMX/EXAMPLES": {place.split("/")[0] for place in SAMPLES.values()},
    "RMX/EXAMPLES/VB": {place.split("/")[1] for place in SAMPLES.values() if place.startswith("VB/")},
    "Docs": {relative(t).split("/")[1] for _, t in TILE_TARGETS if t.startswith("\\Docs\\")},
}
PE_MACHINE = {"": 0x14C, "RMX/BIN": 0x14C, "RMX/BIN64": 0x8664}

DOC_DIR = "share/doc/tessaril-hk"


def install_files(version):
    """(files, links) of the Linux install tree below its prefix; links map to their target's name."""
    major = version.split(".")[0]
    files = ["bin/hkserver", "bin/hkcli", "bin/hkvkey", "include/hkapi.h",
             "lib/cmake/hkapi/hkapiConfig.cmake", "lib/cmake/hkapi/hkapiConfigVersion.cmake",
             "lib/pkgconfig/hkremote.pc", "lib/pkgconfig/hkhybrid.pc", "lib/udev/rules.d/70-tessaril-key.rules",
             "lib/systemd/system/hkserver.service", "lib/sysusers.d/hkserver.conf",
             f"{DOC_DIR}/etc/default/hkserver",
             *[f"share/man/man1/{p}.1.gz" for p in ("hkserver", "hkcli", "hkvkey")]]
    links = {}
    for lib in ("hkremote", "hkhybrid"):
        files.append(f"lib/lib{lib}.so.{version}")
        links[f"lib/lib{lib}.so.{major}"] = f"lib{lib}.so.{version}"
        links[f"lib/lib{lib}.so"] = f"lib{lib}.so.{major}"
    files += [f"{DOC_DIR}/{relative(t)[len('Docs/'):]}" for _, t in TILE_TARGETS if t.startswith("\\Docs\\")]
    # The sample projects as they are in samples/, with the files the tiles open.
    for folder, place in SAMPLES.items():
        inside = [relative(t)[len(f"RMX/EXAMPLES/{place}/"):] for _, t in TILE_TARGETS
                  if relative(t).startswith(f"RMX/EXAMPLES/{place}/")]
        files += [f"{DOC_DIR}/samples/{folder}/{f}" for f in inside]
    return files, links


def sample_folders():
    return [f"{DOC_DIR}/samples/{folder}" for folder in SAMPLES]


def check_install_tree(root, version):
    """Problems of an install tree below root (empty when it is complete)."""
    problems = []
    files, links = install_files(version)
    for f in files:
        path = root / f
        if path.is_symlink() or not path.is_file():
            problems.append(f"{f} is missing")
    for link, target in links.items():
        path = root / link
        if not path.is_symlink():
            problems.append(f"{link} is not a link")
        elif Path(path.readlink()).as_posix() != target:
            problems.append(f"{link} links to {path.readlink()}, not {target}")
        elif not path.resolve().is_file():
            problems.append(f"{link} leads nowhere")
    for folder in sample_folders():
        if not (root / folder).is_dir() or not any((root / folder).iterdir()):
            problems.append(f"{folder} is missing or empty")
    for p in sorted(root.rglob("*")):
        if p.name.endswith(".debug"):
            problems.append(f"{p.relative_to(root)}: debug files are not installed")
        if p.is_dir() and not p.is_symlink() and not any(p.iterdir()):
            problems.append(f"{p.relative_to(root)}: an empty folder")
    return problems

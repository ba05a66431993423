#!/usr/bin/env python3
"""Builds the kit's Windows Installer package from the assembled kit tree.

    build_msi.py --kit dist/kit --version 2.0.0 --output dist/tessaril-kit-2.0.0-x64.msi

The tree's files are harvested with wixl-heat into a fragment (component
group KitFiles below INSTALLDIR); wixl builds the package from it and from
tessaril-kit.wxs beside this script.  Component GUIDs are derived by wixl from
each file's place in the tree, so they stay the same from version to
version; the product code is derived from the version, so each version is a
product of its own that replaces the one before (the upgrade code is fixed in
tessaril-kit.wxs).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
# The shortcut's and the programs list's icon: the launcher's own.
ICON = HERE.parent.parent / "launcher" / "res" / "TessarilRMX.ico"
# Product codes are name-based UUIDs in this namespace: the same version
# always gets the same product code, another version another one.
PRODUCT_NAMESPACE = uuid.UUID("2574f161-82cb-4752-8714-6702b8ccb026")


def product_code(version, arch="x64"):
    return str(uuid.uuid5(PRODUCT_NAMESPACE, f"tessaril-kit-{arch}-{version}")).upper()


def harvest(kit: Path) -> str:
    files = sorted(p.relative_to(kit).as_posix() for p in kit.rglob("*") if p.is_file())
    if not files:
        raise SystemExit(f"build_msi: {kit} holds no files (kit/assemble.py makes it)")
    listing = "".join(f"{kit.as_posix()}/{f}\n" for f in files)
    done = subprocess.run(["wixl-heat", "-p", f"{kit.as_posix()}/", "--component-group", "KitFiles",
                           "--var", "var.KitDir", "--directory-ref", "INSTALLDIR"],
                          input=listing, capture_output=True, text=True, check=True)
    # The package is 64-bit: its components are too (wixl-heat writes none).
    return remove_bare_folders(re.sub(r'<Component (Id="[^"]+" Guid="\*")>', r'<Component \1 Win64="yes">',
                                      done.stdout))


def remove_bare_folders(fragment: str) -> str:
    """A folder that holds only folders (RMX\\EXAMPLES\\VB) belongs to no
    component, so an uninstall would leave it behind: each gets a component
    of its own that removes it."""
    ns = "http://schemas.microsoft.com/wix/2006/wi"
    ET.register_namespace("", ns)
    root = ET.fromstring(fragment)
    group = root.find(f".//{{{ns}}}ComponentGroup")

    def visit(folder, path):
        for child in folder.findall(f"{{{ns}}}Directory"):
            visit(child, f"{path}/{child.get('Name')}")
        if folder.tag != f"{{{ns}}}Directory" or folder.find(f"{{{ns}}}Component") is not None:
            return
        # The GUID follows from the folder's place in the tree, as the files' do.
        cid = "rmf" + folder.get("Id")[3:]
        component = ET.SubElement(folder, f"{{{ns}}}Component", Id=cid, Win64="yes",
                                  Guid=str(uuid.uuid5(PRODUCT_NAMESPACE, "folder:" + path)).upper())
        ET.SubElement(component, f"{{{ns}}}CreateFolder")
        ET.SubElement(component, f"{{{ns}}}RemoveFolder", Id="rm" + folder.get("Id")[3:], On="uninstall")
        ET.SubElement(group, f"{{{ns}}}ComponentRef", Id=cid)

    visit(root.find(f".//{{{ns}}}DirectoryRef"), "")
    return ET.tostring(root, encoding="unicode")


def file_id(fragment: str, path: str) -> str:
    """The Id that wixl-heat gave the tree's file at `path` (relative, with /)."""
    found = re.search(rf'<File Id="([^"]+)"[^>]* Source="\$\(var\.KitDir\)/{re.escape(path)}"', fragment)
    if found is None:
        raise SystemExit(f"build_msi: the kit tree has no {path}")
    return found.group(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kit", type=Path, required=True, help="the assembled kit tree")
    parser.add_argument("--version", required=True, help="the product version (project() in CMakeLists.txt)")
    parser.add_argument("--output", type=Path, required=True)
    args = parser.parse_args()
    if not re.fullmatch(r"\d+\.\d+\.\d+", args.version):
        raise SystemExit(f"build_msi: version {args.version!r} is not MAJOR.MINOR.PATCH")
    kit = args.kit.resolve()
    with tempfile.TemporaryDirectory() as work:
        fragment = Path(work) / "kit-files.wxs"
        files = harvest(kit)
        fragment.write_text(files)
        output = args.output.resolve()
        output.parent.mkdir(parents=True, exist_ok=True)
        # wixl takes the files' sources relative to its working folder.
        subprocess.run(["wixl", "-a", "x64", "-D", f"Version={args.version}",
                        "-D", f"ProductCode={product_code(args.version)}", "-D", "KitDir=.", "-D", f"IconFile={os.path.relpath(ICON, kit)}",
                        "-D", f"ServerFile={file_id(files, 'RMX/BIN64/hkserver.exe')}",
                        "-o", str(output), str(HERE / "tessaril-kit.wxs"), str(fragment)], cwd=kit, check=True)
    print(f"msi: {args.output}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

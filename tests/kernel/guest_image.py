#!/usr/bin/env python3
"""Makes the guest's kernel and initramfs for the kernel test, in a cache folder.

    guest_image.py CACHE INIT

Debian's kernel package (the one linux-image-amd64 depends on) and
busybox-static are fetched with `apt-get download` and unpacked with
`dpkg-deb -x` into CACHE; nothing is installed.  The compressed kernel is
unpacked to its ELF vmlinux, which QEMU boots through its PVH entry (much
faster under emulation than decompressing at every boot), and the initramfs is
an uncompressed cpio: busybox, the modules the test needs with everything they
depend on, and INIT.  Prints the paths "vmlinux initramfs"; exits 77 with one
line when the packages cannot be had.
"""
import glob
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import zlib

# Loaded in this order after what they depend on: 9p for the host's files,
# uhid for the bridged keys, overlay for the wine prefixes (read-only in the
# cache, written in memory), and a USB host (usbhid) facing a USB gadget
# (dummy_hcd, f_hid) for the key that crosses a real USB HID driver.
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "hid", "uhid", "hid-generic", "overlay",
           "usbhid", "dummy_hcd", "libcomposite", "usb_f_hid"]


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(77)


def kernel_package():
    out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
    m = re.search(r"Depends: (linux-image-[0-9][^\s]*)", out)
    return m.group(1) if m else None


def fetch(cache, package):
    """Unpacks the package into cache/<package>/ once; returns that folder."""
    root = os.path.join(cache, package)
    if os.path.isdir(root):
        return root
    debs = os.path.join(cache, "debs")
    os.makedirs(debs, exist_ok=True)
    found = glob.glob(os.path.join(debs, package + "_*.deb"))
    if not found:
        r = subprocess.run(["apt-get", "download", "-q", package], cwd=debs, capture_output=True, text=True)
        found = glob.glob(os.path.join(debs, package + "_*.deb"))
        if r.returncode != 0 or not found:
            skip(f"cannot fetch {package} with apt-get download: {r.stderr.strip().splitlines()[-1:]}")
    tmp = root + ".tmp"
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", found[0], tmp], check=True)
    os.rename(tmp, root)
    return root


def extract_vmlinux(vmlinuz, out):
    """The kernel's extract-vmlinux, for xz and gzip: the first compressed
    stream in the image that unpacks to an ELF file."""
    data = open(vmlinuz, "rb").read()
    for magic, unpack in ((b"\xfd7zXZ\x00", lambda b: lzma.LZMADecompressor().decompress(b)),
                          (b"\x1f\x8b\x08", lambda b: zlib.decompressobj(31).decompress(b))):
        at = data.find(magic)
        while at >= 0:
            try:
                elf = unpack(data[at:])
                if elf[:4] == b"\x7fELF":
                    with open(out + ".tmp", "wb") as f:
                        f.write(elf)
                    os.rename(out + ".tmp", out)
                    return
            except (lzma.LZMAError, zlib.error):
                pass
            at = data.find(magic, at + 1)
    sys.exit(f"guest_image: no compressed ELF kernel found in {vmlinuz}")


def module_files(modroot):
    files = {}
    for path in glob.glob(os.path.join(modroot, "kernel", "**", "*.ko"), recursive=True):
        files[os.path.basename(path)[:-3].replace("-", "_")] = path
    return files


def depends(path):
    m = re.search(rb"depends=([^\0]*)\0", open(path, "rb").read())
    return [d for d in m.group(1).decode().split(",") if d] if m else []


def load_order(files):
    order = []

    def visit(name):
        name = name.replace("-", "_")
        if name in order:
            return
        if name not in files:
            return  # built into the kernel
        for d in depends(files[name]):
            visit(d)
        order.append(name)

    for m in MODULES:
        visit(m)
    return order


class Cpio:
    """An uncompressed newc archive."""

    def __init__(self, path):
        self.f = open(path, "wb")
        self.ino = 1

    def add(self, name, mode, data=b""):
        name_b = name.encode() + b"\0"
        fields = [self.ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_b), 0]
        self.ino += 1
        self.f.write(b"070701" + b"".join(b"%08X" % v for v in fields) + name_b)
        self.f.write(b"\0" * (-(110 + len(name_b)) % 4))
        self.f.write(data)
        self.f.write(b"\0" * (-len(data) % 4))

    def dir(self, name):
        self.add(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self.add(name, stat.S_IFREG | mode, data)

    def link(self, name, target):
        self.add(name, stat.S_IFLNK | 0o777, target.encode())

    def close(self):
        self.add("TRAILER!!!", 0)
        self.f.close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: guest_image.py CACHE INIT")
    cache, init = os.path.abspath(sys.argv[1]), sys.argv[2]
    os.makedirs(cache, exist_ok=True)
    package = kernel_package()
    if package is None:
        skip("apt knows no kernel package that linux-image-amd64 depends on")
    kroot = fetch(cache, package)
    bbroot = fetch(cache, "busybox-static")
    vmlinuz = glob.glob(os.path.join(kroot, "boot", "vmlinuz-*"))[0]
    vmlinux = os.path.join(cache, package + ".vmlinux")
    if not os.path.exists(vmlinux):
        extract_vmlinux(vmlinuz, vmlinux)

    modroot = glob.glob(os.path.join(kroot, "lib", "modules", "*"))[0]
    files = module_files(modroot)
    initramfs = os.path.join(cache, "initramfs.cpio")
    c = Cpio(initramfs + ".tmp")
    for d in ["bb", "modules", "proc", "sys", "dev", "tmp", "usr", "etc", "root", "home", "run", "var"]:
        c.dir(d)
    # The host's user land arrives over 9p at /usr; the rest follows it.
    for d in ["bin", "sbin", "lib", "lib64"]:
        c.link(d, "usr/" + d)
    c.file("bb/busybox", open(os.path.join(bbroot, "bin", "busybox"), "rb").read(), 0o755)
    order = load_order(files)
    for i, name in enumerate(order):
        c.file(f"modules/{i:02d}-{name}.ko", open(files[name], "rb").read())
    c.file("init", open(init, "rb").read(), 0o755)
    c.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\nkeyuser:x:1000:1000::/tmp:/bin/sh\n")
    c.file("etc/group", b"root:x:0:\nkeyuser:x:1000:\nhkkey:x:998:\n")
    if os.path.exists("/etc/ld.so.cache"):
        c.file("etc/ld.so.cache", open("/etc/ld.so.cache", "rb").read())
    c.close()
    os.rename(initramfs + ".tmp", initramfs)
    print(vmlinux, initramfs)


if __name__ == "__main__":
    main()

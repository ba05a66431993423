#!/usr/bin/env bash
# Boots Debian's kernel under QEMU's emulation and runs a script in it:
#
#   run_guest.sh VMLINUX INITRAMFS TREE OUT SCRIPT [ARGS...]
#
# The guest sees the host's /usr and TREE (the checkout with its build) read
# only at the same paths, and OUT (inside TREE) writable, and HK_GUEST_CACHE
# (a folder inside TREE, when set) writable too; it runs
# `SCRIPT ARGS... OUT` and leaves the exit code in OUT/status.  The guest has no network card.
# Exit code: the script's, or 1 when the guest did not finish.
set -euo pipefail
vmlinux=$1 initramfs=$2 tree=$3 out=$4 script=$5
shift 5
args=$(IFS=,; echo "$*")
cache=()
cache_arg=
if [ -n "${HK_GUEST_CACHE:-}" ]; then
  cache=(-virtfs local,path="$HK_GUEST_CACHE",mount_tag=cache,security_model=none)
  cache_arg=" hk.cache=$HK_GUEST_CACHE"
fi
rm -f "$out/status"
# qboot starts the uncompressed kernel through its PVH entry; -cpu max
# without SMAP keeps wine's processes alive under QEMU 7.2.
timeout --foreground "${HK_GUEST_TIMEOUT:-900}" qemu-system-x86_64 \
  -accel tcg -cpu max,-smap -smp 1 -m 2048 -nographic -no-reboot -nic none \
  -bios /usr/share/qemu/qboot.rom -kernel "$vmlinux" -initrd "$initramfs" \
  -append "console=ttyS0 quiet panic=-1 hk.tree=$tree hk.out=$out hk.run=$script hk.args=$args$cache_arg" \
  -virtfs local,path=/usr,mount_tag=usr,security_model=none,readonly=on \
  -virtfs local,path="$tree",mount_tag=tree,security_model=none,readonly=on \
  -virtfs local,path="$out",mount_tag=out,security_model=none "${cache[@]}" </dev/null || true
[ -f "$out/status" ] || { echo "run_guest: the guest did not finish"; exit 1; }
exit "$(cat "$out/status")"

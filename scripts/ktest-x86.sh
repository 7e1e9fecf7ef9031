#!/bin/bash
# Boot test: the built vxpps.ko and vx_pps.ko in Debian's own kernel (the
# version of the headers that scripts/kmod.sh builds against), booted under
# QEMU's software emulation with a busybox initramfs whose /init
# (tests/ktest/init.sh) loads, checks and unloads them. An x86 guest has no
# timing node, receiver or PHYs, so the module runs as on a board without
# them. Prints the guest's results and "ktest VERSION x86_64: N passed, N
# failed"; exits non-zero on any failure. Skipped only when QEMU cannot run
# at all.
#   KMOD_BUILD   module build directory (default build-kmod)
#   KTEST_BUILD  initramfs and console log (default build-ktest)
#   KDIR         kernel headers (default as scripts/kmod.sh)
#   BOOT_IDLE    seconds the guest may write nothing (default 600: the
#                console stays quiet until /init runs)
#   BOOT_TIMEOUT seconds the whole guest run may take (default 900)
set -u
cd "$(dirname "$0")/.."
. scripts/ktest-guest.sh
OUT=${KMOD_BUILD:-build-kmod}
WORK=${KTEST_BUILD:-build-ktest}
KDIR=${KDIR:-$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)}
BOOT_TIMEOUT=${BOOT_TIMEOUT:-900}
BOOT_IDLE=${BOOT_IDLE:-600}

fail() {
	echo "ktest: $*" >&2
	exit 1
}

skip() {
	echo "ktest: SKIPPED: $*"
	exit 0
}

command -v qemu-system-x86_64 >/dev/null ||
	skip "qemu-system-x86_64 is not installed (package qemu-system-x86)"
qemu-system-x86_64 -version >/dev/null 2>&1 ||
	skip "qemu-system-x86_64 does not run on this machine"

[ -n "$KDIR" ] && [ -d "$KDIR" ] || fail "no kernel headers (linux-headers-amd64)"
ver=${KDIR##*/linux-headers-}
kernel=/boot/vmlinuz-$ver
moddir=/lib/modules/$ver
if [ ! -f "$kernel" ] && [ "$(id -u)" -eq 0 ]; then
	# The image package installed with the headers' metapackage can only
	# differ when the headers were installed earlier; take the headers' one.
	echo "ktest: installing linux-image-$ver"
	DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
		"linux-image-$ver" >/dev/null || fail "cannot install linux-image-$ver"
fi
[ -f "$kernel" ] && [ -d "$moddir" ] || fail "no kernel image $kernel (install linux-image-$ver)"
[ -x /bin/busybox ] || fail "no /bin/busybox (install busybox-static)"

mkdir -p "$WORK"
WORK=$(cd "$WORK" && pwd)

# The modules, rebuilt unless they are newer than every source and built
# for this kernel.
kos=("$OUT/kernel/drivers/net/phy/vxpps.ko" "$OUT/module/vx_pps.ko")
fresh=true
for ko in "${kos[@]}"; do
	if [ ! -f "$ko" ] || [ -n "$(find kernel module -newer "$ko" -print -quit)" ] ||
		[ "$(modinfo -F vermagic "$ko" | cut -d' ' -f1)" != "$ver" ]; then
		fresh=false
	fi
done
if ! $fresh; then
	echo "ktest: building the modules (scripts/kmod.sh)"
	KMOD_BUILD=$OUT KDIR=$KDIR scripts/kmod.sh >"$WORK/kmod.log" 2>&1 ||
		{ cat "$WORK/kmod.log"; fail "the module build failed"; }
fi

# The guest's file-operation helper; static, as the guest has no libc.
${CXX:-g++} -std=c++17 -O2 -Wall -Wextra -Werror -static -s \
	-o "$WORK/fsop" tests/ktest/fsop.cpp || fail "cannot build tests/ktest/fsop.cpp"

# Initramfs. Kernel modules go in with their dependencies first, plain.
root=$WORK/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,ktest}
cp /bin/busybox "$root/bin/busybox"
cp tests/ktest/init.sh "$root/init"
cp tests/ktest/*.log tests/ktest/*.txt tests/ktest/lib.sh "$WORK/fsop" "$root/ktest/"
cp "${kos[@]}" "$root/lib/modules/"

order=()
add_module() {
	local name=$1 line path dep
	for dep in "${order[@]}"; do
		[ "$dep" = "$name" ] && return 0
	done
	line=$(grep -E "/$name\.ko(\.[a-z]+)?:" "$moddir/modules.dep") ||
		fail "kernel module $name not found in $moddir"
	path=${line%%:*}
	for dep in ${line#*:}; do
		dep=${dep##*/}
		add_module "${dep%%.ko*}"
	done
	case $path in
	*.ko) cat "$moddir/$path" ;;
	*.ko.xz) xz -dc "$moddir/$path" ;;
	*.ko.zst) zstd -qdc "$moddir/$path" ;;
	*.ko.gz) gzip -dc "$moddir/$path" ;;
	*) fail "unknown module file $path" ;;
	esac >"$root/lib/modules/$name.ko" || fail "cannot unpack $path"
	order+=("$name")
}
# i2c-piix4 is the emulated board's SMBus controller: bus 0, so that the
# stub becomes bus 1.
for mod in i2c-piix4 i2c-stub i2c-dev; do
	add_module $mod
done
printf '%s\n' "${order[@]}" >"$root/lib/modules/kernel.order"
(cd "$root" && find . | LC_ALL=C sort | /bin/busybox cpio -o -H newc -R 0:0 2>/dev/null) \
	>"$WORK/initramfs.cpio" || fail "cannot pack the initramfs"

# Boot. The console carries the results; kernel messages stay off it
# (loglevel=1) and are checked inside the guest from the log buffer.
echo "ktest: booting $kernel under QEMU (software emulation)"
start=$(date +%s.%N)
run_guest "$WORK/console.log" qemu-system-x86_64 -machine pc,accel=tcg -cpu max -smp 2 -m 256M \
	-nodefaults -no-user-config -display none -monitor none -no-reboot \
	-serial "file:$WORK/console.log" \
	-kernel "$kernel" -initrd "$WORK/initramfs.cpio" \
	-append "console=ttyS0 loglevel=1 printk.time=0 oops=panic panic=-1 rdinit=/init" </dev/null
rc=$guest_rc
end=$(date +%s.%N)
tr -d '\r' <"$WORK/console.log" >"$WORK/results.log"

grep '^ktest: ' "$WORK/results.log"
passed=$(grep -c '^ktest: ok ' "$WORK/results.log")
failed=$(grep -c '^ktest: FAIL ' "$WORK/results.log")
if [ "$rc" -ne 0 ] || ! grep -q '^ktest: done$' "$WORK/results.log"; then
	[ "$rc" -eq 124 ] && echo "ktest: FAIL $guest_timeout"
	[ "$rc" -ne 124 ] && echo "ktest: FAIL the guest did not run to its end (QEMU status $rc)"
	echo "ktest: console (tail of $WORK/console.log):"
	tail -n 40 "$WORK/results.log" | sed 's/^/    /'
	failed=$((failed + 1))
fi
printf 'ktest: QEMU ran %.1f s\n' "$(echo "$end - $start" | bc)"
echo "ktest $ver x86_64: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]

#!/bin/bash
# Boot test in the board's own kernel: Linux 6.6.0 for arm64 with lockdep,
# KASAN and the other checkers (../shared/linux-v6.6/arm64), booted under
# qemu-system-aarch64 -M virt (software emulation) from a busybox
# initramfs, with a device tree edited from QEMU's own
# (tests/ktest/arm64/board.dtsi): the receiver as a serial device on the
# PL011, I2C bus 1 with the stub, the board's register blocks reserved.
# The modules built by scripts/kmod-arm64.sh are loaded there, bound to the
# PL011; tests/ktest/rxplay plays the receiver on the host and the guest's
# /init (tests/ktest/arm64/init.sh) drives it and checks. Virtio consoles:
# hvc0 the kernel's console (kernel.log), hvc1 the results, hvc2 the
# receiver player's control port.
# Prints the results and "ktest 6.6.0 aarch64: N passed, N failed"; exits
# non-zero on any failure. Skipped only when QEMU cannot run at all or the
# 6.6 files are not beside the repository.
#   ARM64_BUILD    build directory (default build-arm64)
#   LINUX_V66      the v6.6 folder (default ../shared/linux-v6.6)
#   BOOT_IDLE      seconds the guest may write nothing to its console or
#                  results (default 900: a slow guest takes minutes to
#                  read the 115200 minute's lines, and logs nothing then)
#   BOOT_TIMEOUT   seconds the whole guest run may take (default 5400)
set -u
cd "$(dirname "$0")/.."
. scripts/ktest-guest.sh
OUT=${ARM64_BUILD:-build-arm64}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
V66=${LINUX_V66:-../shared/linux-v6.6}
BOOT_TIMEOUT=${BOOT_TIMEOUT:-5400}
BOOT_IDLE=${BOOT_IDLE:-900}
WORK=$OUT/ktest
K=$OUT/kmod
QEMU=(qemu-system-aarch64 -M virt -cpu cortex-a57 -smp 2 -m 1G
	-nodefaults -no-user-config -display none -monitor none -no-reboot)

fail() {
	echo "ktest-arm64: $*" >&2
	exit 1
}

skip() {
	echo "ktest-arm64: SKIPPED: $*"
	exit 0
}

[ -f "$V66/arm64/SHA256SUMS" ] || skip "no Linux 6.6 arm64 files at $V66/arm64 (set LINUX_V66)"
command -v qemu-system-aarch64 >/dev/null ||
	skip "qemu-system-aarch64 is not installed (package qemu-system-arm)"
qemu-system-aarch64 -version >/dev/null 2>&1 ||
	skip "qemu-system-aarch64 does not run on this machine"
for tool in dtc aarch64-linux-gnu-g++; do
	command -v $tool >/dev/null || fail "$tool is not installed (scripts/setup.sh)"
done

# The modules, rebuilt unless newer than every source and the 6.6 files.
kos=("$K/linux/drivers/net/phy/vxpps.ko" "$K/linux/drivers/net/phy/micrel.ko"
	"$K/module/vx_pps.ko")
fresh=true
for ko in "${kos[@]}"; do
	if [ ! -f "$ko" ] || [ -n "$(find kernel module "$V66/arm64/SHA256SUMS" -newer "$ko" -print -quit)" ]; then
		fresh=false
	fi
done
mkdir -p "$WORK"
if ! $fresh; then
	echo "ktest-arm64: building the modules (scripts/kmod-arm64.sh)"
	ARM64_BUILD=$OUT LINUX_V66=$V66 scripts/kmod-arm64.sh >"$WORK/kmod.log" 2>&1 ||
		{ cat "$WORK/kmod.log"; fail "the module build failed"; }
fi

# The guest's helper (static: the guest has no libc) and the receiver player.
aarch64-linux-gnu-g++ -std=c++17 -O2 -Wall -Wextra -Werror -static -s \
	-o "$WORK/fsop" tests/ktest/fsop.cpp || fail "cannot build tests/ktest/fsop.cpp"
${CXX:-g++} -std=c++17 -O2 -Wall -Wextra -Werror \
	-o "$WORK/rxplay" tests/ktest/rxplay.cpp || fail "cannot build tests/ktest/rxplay.cpp"

# Debian's busybox-static for arm64, fetched once (needs the arm64
# architecture in dpkg, which scripts/setup.sh adds).
bb=$OUT/busybox/bin/busybox
if [ ! -x "$bb" ]; then
	rm -rf "$OUT/busybox"
	mkdir -p "$OUT/busybox"
	(cd "$OUT/busybox" && apt-get download -q busybox-static:arm64 >/dev/null 2>&1 &&
		dpkg -x busybox-static_*_arm64.deb .) ||
		fail "cannot fetch busybox-static:arm64 (dpkg --add-architecture arm64; apt-get update)"
	[ -x "$bb" ] || fail "busybox-static:arm64 has no /bin/busybox"
fi

# QEMU's own device tree for this machine, with the board's pieces added.
"${QEMU[@]}" -machine dumpdtb="$WORK/virt.dtb" >/dev/null 2>&1 ||
	fail "QEMU does not write its device tree"
dtc -q -I dtb -O dts -o "$WORK/virt.dts" "$WORK/virt.dtb" || fail "dtc cannot read QEMU's device tree"
cat "$WORK/virt.dts" tests/ktest/arm64/board.dtsi >"$WORK/board.dts"
dtc -q -I dts -O dtb -o "$WORK/board.dtb" "$WORK/board.dts" || fail "dtc cannot build the board's device tree"

# Initramfs.
root=$WORK/root
rm -rf "$root"
mkdir -p "$root"/{bin,dev,proc,sys,tmp,lib/modules,ktest}
{
	cp "$bb" "$root/bin/busybox" &&
		cp tests/ktest/arm64/init.sh "$root/init" &&
		cp tests/ktest/lib.sh tests/ktest/files.txt tests/ktest/sysfs.log tests/ktest/device.log \
			tests/ktest/arm64/*.log "$WORK/fsop" "$root/ktest/" &&
		cp "${kos[@]}" "$OUT/linux/i2c-stub.ko" "$root/lib/modules/"
} || fail "cannot fill the initramfs"
(cd "$root" && find . | LC_ALL=C sort | /bin/busybox cpio -o -H newc -R 0:0 2>/dev/null) \
	>"$WORK/initramfs.cpio" || fail "cannot pack the initramfs"

# Boot. The kernel logs everything to its console, the guest's checks go
# to their own port, and the PL011 is the receiver's.
echo "ktest-arm64: booting Linux 6.6.0 arm64 under QEMU (software emulation)"
rm -f "$WORK/kernel.log" "$WORK/results.log"
# The receiver does not wait for the guest: a guest starved of the host's
# processors by the builds beside it would lose bytes as a stalled board
# does. Where allowed, QEMU goes before them.
nice=()
[ "$(id -u)" -eq 0 ] && nice=(nice -n -10)
start=$(date +%s.%N)
run_guest "$WORK/results.log $WORK/kernel.log" "${nice[@]}" "$WORK/rxplay" "$WORK/uart.sock" "$WORK/ctl.sock" -- "${QEMU[@]}" \
	-kernel "$OUT/linux/Image" -initrd "$WORK/initramfs.cpio" -dtb "$WORK/board.dtb" \
	-append "console=hvc0 ignore_loglevel log_buf_len=8M panic=-1 rdinit=/init" \
	-chardev socket,id=gnss,path="$WORK/uart.sock" -serial chardev:gnss \
	-device virtio-serial-device \
	-chardev file,id=con,path="$WORK/kernel.log" -device virtconsole,chardev=con \
	-chardev file,id=res,path="$WORK/results.log" -device virtconsole,chardev=res \
	-chardev socket,id=ctl,path="$WORK/ctl.sock" -device virtconsole,chardev=ctl \
	</dev/null
rc=$guest_rc
end=$(date +%s.%N)
tr -d '\r' <"$WORK/results.log" >"$WORK/results.txt" 2>/dev/null
tr -d '\r' <"$WORK/kernel.log" >"$WORK/kernel.txt" 2>/dev/null

grep '^ktest: ' "$WORK/results.txt"
passed=$(grep -c '^ktest: ok ' "$WORK/results.txt")
failed=$(grep -c '^ktest: FAIL ' "$WORK/results.txt")

# The kernel's checkers over the whole run, boot included, from its
# console: also what a guest that died could not report itself.
name="no report from the kernel's checkers over the whole boot"
checkers='WARNING:|BUG:|KASAN:|Oops|Unable to handle kernel|Call trace:|possible circular locking|inconsistent lock state|possible recursive locking|sleeping function called|ODEBUG:|INFO: task .* blocked|soft lockup|workqueue lockup|suspicious RCU usage'
if bad=$(grep -n -E "$checkers" "$WORK/kernel.txt"); then
	echo "ktest: FAIL $name"
	printf '%s\n' "$bad" | head -n 40 | sed 's/^/ktest:     /'
	failed=$((failed + 1))
else
	echo "ktest: ok $name"
	passed=$((passed + 1))
fi

if [ "$rc" -ne 0 ] || ! grep -q '^ktest: done$' "$WORK/results.txt"; then
	[ "$rc" -eq 124 ] && echo "ktest: FAIL $guest_timeout"
	[ "$rc" -ne 124 ] && echo "ktest: FAIL the guest did not run to its end (QEMU status $rc)"
	echo "ktest: kernel log (tail of $WORK/kernel.txt):"
	tail -n 40 "$WORK/kernel.txt" | sed 's/^/    /'
	failed=$((failed + 1))
fi
printf 'ktest: QEMU ran %.1f s\n' "$(echo "$end - $start" | bc)"
kernel=$(sed -n 's/^ktest: kernel //p' "$WORK/results.txt")
echo "ktest ${kernel:-6.6.0 aarch64}: $passed passed, $failed failed"
[ "$failed" -eq 0 ] && [ "$passed" -gt 1 ]

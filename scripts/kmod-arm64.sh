#!/bin/bash
# Builds the kernel code for the board's own kernel, Linux 6.6.0 on arm64,
# against the tree for out-of-tree modules kept beside the repository
# (../shared/linux-v6.6/arm64, or LINUX_V66/arm64): kernel/ (the hooks, as
# vxpps.ko), module/ (vx_pps.ko), and the LAN8841 driver with our patch
# applied to a copy of the v6.6.0 driver folder (micrel.ko and vxpps.ko, as
# the patched Makefile builds them). Every file with W=1, sparse and
# -Werror; any warning of the compiler, sparse or modpost fails. The kernel
# image and that tree are unpacked once into the build directory and
# unpacked again when the files beside the repository change.
#   ARM64_BUILD  build directory (default build-arm64)
#   LINUX_V66    the v6.6 folder (default ../shared/linux-v6.6)
set -eu
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${ARM64_BUILD:-build-arm64}
case $OUT in /*) ;; *) OUT=$SRC/$OUT ;; esac
V66=${LINUX_V66:-../shared/linux-v6.6}
JOBS=${JOBS:-$(nproc)}
MAKE_ARCH=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)

fail() {
	echo "kmod-arm64: $*" >&2
	exit 1
}

if [ ! -f "$V66/arm64/SHA256SUMS" ]; then
	echo "kmod-arm64: SKIPPED: no Linux 6.6 arm64 files at $V66/arm64 (set LINUX_V66)"
	exit 0
fi
command -v aarch64-linux-gnu-gcc >/dev/null || fail "gcc-aarch64-linux-gnu is not installed"
command -v sparse >/dev/null || fail "sparse is not installed"

# The kernel, its module-building tree and the I2C stub, kept while the
# files they came from are unchanged.
LINUX=$OUT/linux
if ! cmp -s "$V66/arm64/SHA256SUMS" "$LINUX/SHA256SUMS"; then
	echo "kmod-arm64: unpacking the 6.6.0 arm64 kernel and headers into $LINUX"
	(cd "$V66/arm64" && sha256sum --quiet -c SHA256SUMS) || fail "$V66/arm64 does not match its SHA256SUMS"
	rm -rf "$LINUX"
	mkdir -p "$LINUX"
	tar -xJf "$V66/arm64/headers.tar.xz" -C "$LINUX"
	xz -dc "$V66/arm64/Image.xz" >"$LINUX/Image"
	cp "$V66/arm64/i2c-stub.ko" "$V66/arm64/config" "$LINUX/"
	cp "$V66/arm64/SHA256SUMS" "$LINUX/SHA256SUMS"
fi
KDIR=$LINUX/headers

K=$OUT/kmod
rm -rf "$K"
mkdir -p "$K"
cp -a kernel "$K/kernel"
cp -a module "$K/module"

# The patched driver folder. Files the patch does not create itself come
# from kernel/, as they would be copied into a kernel tree.
tree=$K/linux
mkdir -p "$tree"
cp -r "$V66/drivers" "$tree/"
chmod -R u+w "$tree"
# git would take the paths as relative to this repository without the ceiling.
(cd "$tree" && GIT_CEILING_DIRECTORIES=$K git apply "$SRC"/kernel/patches/*.patch) ||
	fail "the patch does not apply to $V66/drivers"
for f in drivers/net/phy/vxpps.c include/linux/vxpps.h; do
	if [ ! -e "$tree/$f" ]; then
		mkdir -p "$(dirname "$tree/$f")"
		cp "kernel/$f" "$tree/$f"
	fi
done
# Only the LAN8841 driver's objects, as its Makefile lines name them.
phy=$tree/drivers/net/phy
grep -E '^obj-\$\(CONFIG_MICREL_PHY\)' "$phy/Makefile" | sed 's/\$(CONFIG_MICREL_PHY)/m/' >"$phy/Kbuild"

# kbuild DIR LOG INCLUDE_DIR [MAKE ARGUMENTS...]
kbuild() {
	local dir=$1 log=$2 inc=$3
	shift 3
	make -C "$KDIR" "${MAKE_ARCH[@]}" M="$dir" -j "$JOBS" W=1 C=1 \
		KCFLAGS="-Werror -I$inc" "$@" modules >"$log" 2>&1 || {
		cat "$log"
		fail "Kbuild failed in $dir"
	}
	cat "$log"
	# W=1 and sparse warnings do not stop make: any is a failure here.
	if grep -E '(warning|error):|^(WARNING|ERROR): modpost' "$log" >/dev/null; then
		fail "warnings in $dir"
	fi
}

echo "=== kmod-arm64: hooks (kernel/) against $KDIR"
kbuild "$K/kernel" "$K/kernel.log" "$K/kernel/include"
echo "=== kmod-arm64: vx_pps (module/)"
kbuild "$K/module" "$K/module.log" "$K/kernel/include" \
	KBUILD_EXTRA_SYMBOLS="$K/kernel/Module.symvers"
echo "=== kmod-arm64: patched LAN8841 driver (micrel.ko, vxpps.ko)"
kbuild "$phy" "$K/phy.log" "$tree/include"

for ko in kernel/drivers/net/phy/vxpps.ko module/vx_pps.ko \
	linux/drivers/net/phy/micrel.ko linux/drivers/net/phy/vxpps.ko; do
	[ -f "$K/$ko" ] || fail "$ko was not built"
	modinfo -F vermagic "$K/$ko" | grep -q '^6\.6\.0 ' || fail "$ko is not built for 6.6.0"
done
# The patched driver must call the hooks: a patch that did not take would
# leave micrel.ko as it was.
hooks=$(awk '$3 ~ /\/vxpps$/ { print $2 }' "$phy/Module.symvers" | sort)
used=$(aarch64-linux-gnu-nm -u "$phy/micrel.ko" | awk '{ print $2 }' | sort)
[ -n "$(comm -12 <(echo "$hooks") <(echo "$used"))" ] || fail "micrel.ko calls none of the hooks"
echo "kmod-arm64: ok ($K)"

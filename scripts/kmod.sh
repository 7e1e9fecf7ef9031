#!/bin/bash
# Builds kernel/ (the PHY clock hooks) and module/ (vx_pps) as real .ko files
# against Debian's kernel headers, with -Werror, modpost resolving vx_pps's
# imports against the hooks' Module.symvers, a clean sparse run and
# checkpatch. Kbuild runs on copies in the build directory, never in the
# source tree. Exits non-zero on any failure.
#   KMOD_BUILD  build directory (default build-kmod)
#   KDIR        kernel headers (default the newest /usr/src/linux-headers-*-amd64)
set -eu
cd "$(dirname "$0")/.."
SRC=$PWD
OUT=${KMOD_BUILD:-build-kmod}
case $OUT in /*) ;; *) OUT=$SRC/$OUT ;; esac
KDIR=${KDIR:-$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)}
KSRC_TAR=${KSRC_TAR:-$(ls /usr/src/linux-source-*.tar.xz 2>/dev/null | sort -V | tail -n 1)}
JOBS=${JOBS:-$(nproc)}

# Message types ignored because the interfaces fix the names and texts
# (the symbols other code links against, the log lines the tools match):
#  CAMELCASE: the GNSS and steering globals are mixed case (gGPSTime, ...).
#  QUOTED_WHITESPACE_BEFORE_NEWLINE: some fixed messages end in " \n".
#  EMBEDDED_FUNCTION_NAME: the probe's fixed message names pps_probe.
#  LINUX_VERSION_CODE: the one class_create test that keeps 6.1 and 6.6 building.
#  SSCANF_TO_KSTRTO: the control files take a leading number and ignore the
#    rest, as sscanf does; kstrto* would refuse such text.
CHECKPATCH_IGNORE=CAMELCASE,QUOTED_WHITESPACE_BEFORE_NEWLINE,EMBEDDED_FUNCTION_NAME,LINUX_VERSION_CODE,SSCANF_TO_KSTRTO

fail() {
	echo "kmod: $*" >&2
	exit 1
}

[ -n "$KDIR" ] && [ -d "$KDIR" ] || fail "no kernel headers (linux-headers-amd64)"
command -v sparse >/dev/null || fail "sparse is not installed"

rm -rf "$OUT"
mkdir -p "$OUT"
cp -a kernel "$OUT/kernel"
cp -a module "$OUT/module"

# The hooks' header is needed by both trees.
kbuild() {
	local dir=$1 log=$2
	shift 2
	make -C "$KDIR" M="$OUT/$dir" -j "$JOBS" C=2 \
		KCFLAGS="-Werror -I$OUT/kernel/include" "$@" modules >"$log" 2>&1 || {
		cat "$log"
		fail "Kbuild failed in $dir"
	}
	cat "$log"
	# Our files only: the kernel's own headers may trip sparse on their own.
	if grep -E "^($OUT/)?$dir/[^:]*:[0-9]+:[0-9]+: (warning|error):" "$log" >/dev/null; then
		fail "sparse reported problems in $dir"
	fi
	if grep -E "^(WARNING|ERROR): modpost" "$log" >/dev/null; then
		fail "modpost reported problems in $dir"
	fi
}

echo "=== kmod: hooks (kernel/) against $KDIR"
kbuild kernel "$OUT/kernel.log"
echo "=== kmod: vx_pps (module/)"
kbuild module "$OUT/module.log" KBUILD_EXTRA_SYMBOLS="$OUT/kernel/Module.symvers"

for ko in kernel/drivers/net/phy/vxpps.ko module/vx_pps.ko; do
	[ -f "$OUT/$ko" ] || fail "$ko was not built"
done

echo "=== kmod: checkpatch"
[ -n "$KSRC_TAR" ] || fail "no kernel source tarball (linux-source-6.1)"
top=$(basename "$KSRC_TAR" .tar.xz)
tar -xJf "$KSRC_TAR" -C "$OUT" "$top/scripts/checkpatch.pl" \
	"$top/scripts/spelling.txt" "$top/scripts/const_structs.checkpatch"
mapfile -t sources < <(find kernel module -name '*.[ch]' | sort)
perl "$OUT/$top/scripts/checkpatch.pl" --no-tree -f --terse \
	--show-types --ignore "$CHECKPATCH_IGNORE" "${sources[@]}" >"$OUT/checkpatch.log" 2>&1 || true
# The LAN8841 patch as a maintainer checks it, with the tree's rules for
# drivers/net (networking comments, strict checks). Its new files have no
# MAINTAINERS entry, and the clock-operation macro's argument is a member
# name, not an expression.
for p in kernel/patches/*.patch; do
	cp "$p" "$OUT/"
	perl "$OUT/$top/scripts/checkpatch.pl" --no-tree --terse --show-types \
		--ignore "$CHECKPATCH_IGNORE,FILE_PATH_CHANGES,MACRO_ARG_REUSE,MACRO_ARG_PRECEDENCE" \
		"$OUT/$(basename "$p")" >>"$OUT/checkpatch.log" 2>&1 || true
done
cat "$OUT/checkpatch.log"
if grep -E ": (ERROR|WARNING|CHECK):" "$OUT/checkpatch.log" >/dev/null; then
	fail "checkpatch reported problems"
fi

echo "kmod: ok ($OUT)"

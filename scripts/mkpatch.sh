#!/bin/bash
# Writes kernel/patches/0001-lan8841-pps-hooks.patch again: the LAN8841
# driver change the patch already carries (micrel.c, Makefile), and the
# hooks as new files taken from kernel/ (drivers/net/phy/vxpps.c,
# include/linux/vxpps.h). Run it after changing either file; patchcheck.sh
# fails while the patch's copies differ from kernel/'s.
# Needs the v6.6.0 driver folder: LINUX_V66, by default the reference copy
# beside the repository (see scripts/linux-v66.sh).
set -eu
cd "$(dirname "$0")/.."
top=$PWD
src=$(scripts/linux-v66.sh)
patch=kernel/patches/0001-lan8841-pps-hooks.patch
if [ ! -f "$src/drivers/net/phy/micrel.c" ]; then
	echo "mkpatch: no v6.6 driver folder (set LINUX_V66)" >&2
	exit 1
fi

author="vx developers <dev@vx.invalid>"
# Fixed dates: the same inputs give the same patch, byte for byte.
export GIT_AUTHOR_NAME="vx developers" GIT_AUTHOR_EMAIL="dev@vx.invalid"
export GIT_COMMITTER_NAME="vx developers" GIT_COMMITTER_EMAIL="dev@vx.invalid"
export GIT_AUTHOR_DATE="2026-12-17T22:55:12+0000" GIT_COMMITTER_DATE="2026-12-17T22:55:12+0000"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
tree=$tmp/linux
mkdir -p "$tree/drivers/net/phy"
cp "$src/drivers/net/phy/Makefile" "$src/drivers/net/phy/micrel.c" "$tree/drivers/net/phy/"
cd "$tree"
git init -q
git add -A
git commit -q -m "Linux v6.6: LAN8841 driver files"

git apply --include=drivers/net/phy/Makefile --include=drivers/net/phy/micrel.c "$top/$patch"
for f in drivers/net/phy/vxpps.c include/linux/vxpps.h; do
	mkdir -p "$(dirname "$f")"
	cp "$top/kernel/$f" "$f"
done
git add -A
git commit -q -F - <<EOF
net: phy: micrel: hand LAN8841 PPS captures to the vxpps hooks

Probe records the PHY clock with vxpps_attach(), which arms pin 4 as
external-timestamp channel 0. lan8841_config_init() resets the PTP block
(link up, resume), so it calls vxpps_rearm() to arm the pin again while
the clock's pin table still gives it that function. Each capture is
handed to the subscribers with vxpps_deliver(), after the PTP unlock and
before the GPIO capture selection is cleared.

The hooks come with this patch: drivers/net/phy/vxpps.c keeps the
capture subscriptions (vxpps_register(), vxpps_unregister()), arms the
pin and sets, steps and reads a PHY clock by phy_device;
include/linux/vxpps.h declares them for the driver and for the modules
that subscribe. vxpps.o is built beside micrel.o.

Signed-off-by: $author
EOF
git format-patch -1 --stdout --no-signature --abbrev=7 >"$tmp/out.patch"
cp "$tmp/out.patch" "$top/$patch"
echo "mkpatch: wrote $patch"

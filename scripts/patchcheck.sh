#!/bin/bash
# The LAN8841 patch must apply to Linux v6.6.0 exactly: no offset, no fuzz.
# Checked against a copy of the v6.6.0 driver folder (LINUX_V66, by default
# the reference copy kept beside the repository); skipped where there is none.
set -eu
cd "$(dirname "$0")/.."
src=${LINUX_V66:-../shared/linux-v6.6}
if [ ! -d "$src/drivers/net/phy" ]; then
	echo "patchcheck: skipped, no v6.6 driver folder at $src"
	exit 0
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp -r "$src/drivers" "$tmp/"
chmod -R u+w "$tmp"
out=$(cd "$tmp" && git apply --verbose "$OLDPWD"/kernel/patches/*.patch 2>&1) || {
	printf '%s\npatchcheck: the patch does not apply\n' "$out"
	exit 1
}
if grep -qiE 'offset|fuzz|with [0-9]+ reject' <<<"$out"; then
	printf '%s\npatchcheck: the patch applies only with an offset or fuzz\n' "$out"
	exit 1
fi
echo "patchcheck: ok ($(ls kernel/patches/*.patch | wc -l) patch, applies exactly)"

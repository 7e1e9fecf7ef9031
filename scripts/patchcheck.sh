#!/bin/bash
# The LAN8841 patch as a kernel tree takes it:
# - the hooks it creates are kernel/'s files, unchanged (scripts/mkpatch.sh
#   writes the patch from them);
# - it applies to Linux v6.6.0 exactly (no offset, no fuzz), and `git am`
#   commits it, signed off by its author, with the files of kernel/.
# The last two need a copy of the v6.6.0 driver folder (LINUX_V66, by
# default the reference copy beside the repository, scripts/linux-v66.sh)
# and are skipped where there is none.
set -eu
cd "$(dirname "$0")/.."
top=$PWD
patch=kernel/patches/0001-lan8841-pps-hooks.patch
hooks=(drivers/net/phy/vxpps.c include/linux/vxpps.h)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
	echo "patchcheck: $*"
	exit 1
}

# Every C file of kernel/ goes into the tree through the patch.
mapfile -t ours < <(cd kernel && find . -name '*.[ch]' | sed 's|^\./||' | sort)
[ "${ours[*]}" = "${hooks[*]}" ] || fail "kernel/ holds ${ours[*]}; the patch is made for ${hooks[*]}"

# New files apply without a tree.
mkdir "$tmp/new"
(cd "$tmp/new" && git apply $(printf -- '--include=%s ' "${hooks[@]}") "$top/$patch") ||
	fail "the patch's new files do not apply"
for f in "${hooks[@]}"; do
	[ -f "$tmp/new/$f" ] || fail "the patch does not create $f (run scripts/mkpatch.sh)"
	cmp -s "$tmp/new/$f" "kernel/$f" || fail "the patch's $f differs from kernel/$f (run scripts/mkpatch.sh)"
done

src=$(scripts/linux-v66.sh)
if [ -z "$src" ]; then
	echo "patchcheck: new files ok; apply check skipped, no v6.6 driver folder (set LINUX_V66)"
	exit 0
fi

mkdir "$tmp/tree"
cp -r "$src/drivers" "$tmp/tree/"
chmod -R u+w "$tmp/tree"
out=$(cd "$tmp/tree" && git apply --verbose "$top/$patch" 2>&1) || {
	printf '%s\n' "$out"
	fail "the patch does not apply"
}
if grep -qiE 'offset|fuzz|with [0-9]+ reject' <<<"$out"; then
	printf '%s\n' "$out"
	fail "the patch applies only with an offset or fuzz"
fi

# As a maintainer takes it: git am on a repository of the v6.6 files.
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export GIT_COMMITTER_NAME=patchcheck GIT_COMMITTER_EMAIL=patchcheck@localhost
repo=$tmp/repo
mkdir "$repo"
cp -r "$src/drivers" "$repo/"
chmod -R u+w "$repo"
(
	cd "$repo"
	git init -q
	git add -A
	GIT_AUTHOR_NAME=patchcheck GIT_AUTHOR_EMAIL=patchcheck@localhost git commit -q -m base
	git am -q "$top/$patch"
) >"$tmp/am.log" 2>&1 || {
	cat "$tmp/am.log"
	fail "git am does not take the patch"
}
for f in "${hooks[@]}"; do
	git -C "$repo" show "HEAD:$f" | cmp -s - "kernel/$f" || fail "after git am, $f is not kernel/$f"
done
author=$(git -C "$repo" log -1 --format='%an <%ae>')
git -C "$repo" log -1 --format=%B | grep -qxF "Signed-off-by: $author" ||
	fail "the patch is not signed off by its author ($author)"
echo "patchcheck: ok (the patch creates kernel/'s hooks, applies exactly to $src, git am takes it)"

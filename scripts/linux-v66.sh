#!/bin/bash
# Prints the folder holding Linux v6.6.0's LAN8841 driver files: LINUX_V66
# when set, else the reference copy "shared/linux-v6.6" beside the
# repository (beside the main checkout when this is a git worktree).
# Prints nothing when there is none.
cd "$(dirname "$0")/.."
if [ -n "${LINUX_V66:-}" ]; then
	candidates=("$LINUX_V66")
else
	common=$(git rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
	candidates=(../shared/linux-v6.6 ${common:+"$(dirname "$(dirname "$common")")/shared/linux-v6.6"})
fi
for d in "${candidates[@]}"; do
	if [ -d "$d/drivers/net/phy" ]; then
		(cd "$d" && pwd)
		exit 0
	fi
done

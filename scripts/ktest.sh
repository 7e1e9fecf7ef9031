#!/bin/bash
# The boot tests, one per kernel, run side by side: Debian's own kernel on
# x86-64 (scripts/ktest-x86.sh; the modules as a PC builds them, nothing
# bound) and the board's Linux 6.6.0 on arm64 with the kernel's checkers
# (scripts/ktest-arm64.sh; the UART bound to a played receiver). Prints
# each one's output in turn, each ending in "ktest VERSION ARCH: N passed,
# N failed"; exits non-zero when either fails.
set -u
cd "$(dirname "$0")/.."
logs=$(mktemp -d "${TMPDIR:-/tmp}/ktest.XXXXXX")
trap 'rm -rf "$logs"' EXIT

scripts/ktest-x86.sh >"$logs/x86" 2>&1 &
x86=$!
scripts/ktest-arm64.sh >"$logs/arm64" 2>&1 &
arm64=$!
wait $x86
rc_x86=$?
wait $arm64
rc_arm64=$?
cat "$logs/x86" "$logs/arm64"
[ $rc_x86 -eq 0 ] && [ $rc_arm64 -eq 0 ]

#!/bin/sh
# Runs every benchmark program that the build made.
set -eu
cd "$(dirname "$0")/.."
for b in "${BUILD:-build}"/bench/*; do
	[ -f "$b" ] && [ -x "$b" ] || continue
	echo "=== $(basename "$b")"
	"$b"
done

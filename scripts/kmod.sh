#!/bin/bash
# Builds kernel/ and module/ as real .ko files against Debian's kernel headers.
set -eu
cd "$(dirname "$0")/.."
echo "kmod: nothing to build yet"

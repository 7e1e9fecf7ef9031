#!/bin/sh
# Installs the Debian packages listed in packages.txt that are missing.
# Needs root for apt; without root it only reports what is missing.
set -eu
here=$(dirname "$0")
missing=
for pkg in $(grep -v '^#' "$here/packages.txt" | grep -v '^[[:space:]]*$'); do
	status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
	case "$status" in
	*"install ok installed"*) ;;
	*) missing="$missing $pkg" ;;
	esac
done
# The arm64 boot test fetches busybox-static for arm64 (apt-get download),
# which needs the architecture's package lists.
foreign=
dpkg --print-foreign-architectures | grep -qx arm64 || foreign=arm64
[ -z "$missing" ] && [ -z "$foreign" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
	[ -n "$missing" ] && echo "setup: missing packages:$missing (run as root to install them)" >&2
	[ -n "$foreign" ] && echo "setup: dpkg lacks the arm64 architecture (run as root to add it)" >&2
	exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ -n "$foreign" ]; then
	echo "setup: adding the arm64 architecture"
	dpkg --add-architecture arm64
fi
apt-get update -qq
[ -z "$missing" ] && exit 0
echo "setup: installing$missing"
# shellcheck disable=SC2086
apt-get install -y -qq --no-install-recommends $missing

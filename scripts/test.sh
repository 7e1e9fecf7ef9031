#!/bin/bash
# Every check of the project. Runs them all, then prints the main ctest
# summary last; exits non-zero if any check failed.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
ASAN_BUILD=${ASAN_BUILD:-$BUILD-asan}
JOBS=${JOBS:-$(nproc)}
failed=()

step() {
	local name=$1
	shift
	echo "=== $name"
	if ! "$@"; then
		failed+=("$name")
	fi
}

build_tree() {
	local dir=$1
	shift
	cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$JOBS"
}

step "kernel build check" scripts/kmod.sh
step "kernel patch check" scripts/patchcheck.sh
step "kernel build check (arm64)" scripts/kmod-arm64.sh
# The boot tests spend minutes in QEMU on two cores: they run beside the
# builds and tests below, and report before the last two steps.
ktest_log=$(mktemp "${TMPDIR:-/tmp}/ktest.XXXXXX")
trap 'rm -f "$ktest_log"' EXIT
scripts/ktest.sh >"$ktest_log" 2>&1 &
ktest_pid=$!
step "sanitizer build" build_tree "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
if [ -d "$ASAN_BUILD" ]; then
	step "sanitizer tests" ctest --test-dir "$ASAN_BUILD" -L 'testbed|kernel|module|gnssd|tools' \
		--no-tests=ignore --output-on-failure -j "$JOBS"
fi
[ -x scripts/fuzz.sh ] && step "fuzz" scripts/fuzz.sh
step "build" build_tree "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== kernel boot test"
wait $ktest_pid || failed+=("kernel boot test")
cat "$ktest_log"
step "tests" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
step "module tests interleaved" env VX_INTERLEAVE=1 ctest --test-dir "$BUILD" -L module --output-on-failure -j "$JOBS"

if [ ${#failed[@]} -ne 0 ]; then
	printf 'FAILED: %s\n' "${failed[@]}"
	exit 1
fi

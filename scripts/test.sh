#!/bin/bash
# Every check of the project. Runs them all, then prints the main ctest
# summary last; exits non-zero if any check failed.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
ASAN_BUILD=${ASAN_BUILD:-$BUILD-asan}
RACE_BUILD=${RACE_BUILD:-$BUILD-tsan}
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
step "kernel boot test" scripts/ktest.sh
step "sanitizer build" build_tree "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
if [ -d "$ASAN_BUILD" ]; then
	step "sanitizer tests" ctest --test-dir "$ASAN_BUILD" -L 'testbed|kernel|module|gnssd|tools' \
		--no-tests=ignore --output-on-failure -j "$JOBS"
fi
[ -x scripts/fuzz.sh ] && step "fuzz" scripts/fuzz.sh
# The modules under the race detector (ThreadSanitizer, one fiber per
# context): the module suite as it runs, then interleaved under three seeds.
step "race build" build_tree "$RACE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON
if [ -d "$RACE_BUILD" ]; then
	step "race tests" ctest --test-dir "$RACE_BUILD" -L module --output-on-failure -j "$JOBS"
	for seed in 1 2 3; do
		step "race tests interleaved (seed $seed)" env VX_INTERLEAVE=$seed \
			ctest --test-dir "$RACE_BUILD" -L module --output-on-failure -j "$JOBS"
	done
fi
step "build" build_tree "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "tests" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
step "module tests interleaved" env VX_INTERLEAVE=1 ctest --test-dir "$BUILD" -L module --output-on-failure -j "$JOBS"

if [ ${#failed[@]} -ne 0 ]; then
	printf 'FAILED: %s\n' "${failed[@]}"
	exit 1
fi

#!/bin/bash
# Every check of the project. Runs them all and ends with one line that
# counts them, each ctest test and each other step: "N passed, N failed";
# exits non-zero if any check failed.
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
ASAN_BUILD=${ASAN_BUILD:-$BUILD-asan}
RACE_BUILD=${RACE_BUILD:-$BUILD-tsan}
JOBS=${JOBS:-$(nproc)}
failed=()
passed=0
failures=0

step_log=$(mktemp "${TMPDIR:-/tmp}/step.XXXXXX")
ktest_log=
ktest_pid=
trap 'rm -f "$step_log" $ktest_log; [ -z "$ktest_pid" ] || kill "$ktest_pid" 2>/dev/null' EXIT

# A ctest step counts each of its tests, the boot tests each of their checks;
# any other step is one check.
step() {
	local name=$1 log rc counts
	shift
	echo "=== $name"
	log=$step_log
	"$@" 2>&1 | tee "$log"
	rc=${PIPESTATUS[0]}
	counts=$(sed -nE 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1 \2/p' "$log" | tail -1)
	# The boot tests count their checks per kernel booted.
	[ -n "$counts" ] || counts=$(sed -nE 's/^ktest .*: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/p' "$log" |
		awk '{ p += $1; f += $2 } END { if (NR) print f, p + f }')
	if [ -n "$counts" ]; then
		set -- $counts
		passed=$((passed + $2 - $1))
		failures=$((failures + $1))
		[ "$rc" -ne 0 ] && [ "$1" -eq 0 ] && failures=$((failures + 1))
	elif [ "$rc" -eq 0 ]; then
		passed=$((passed + 1))
	else
		failures=$((failures + 1))
	fi
	[ "$rc" -ne 0 ] && failed+=("$name")
	return 0
}

build_tree() {
	local dir=$1
	shift
	cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$JOBS"
}

step "style" scripts/style.sh
step "kernel build check" scripts/kmod.sh
step "kernel patch check" scripts/patchcheck.sh
step "kernel build check (arm64)" scripts/kmod-arm64.sh
# The boot tests spend many minutes in QEMU: they run beside the builds and
# tests below, and report before the last two steps. The steps beside them
# leave them four cores (two guests of two processors each) and go after
# them, so that the guests are slowed, not starved.
ktest_log=$(mktemp "${TMPDIR:-/tmp}/ktest.XXXXXX")
scripts/ktest.sh >"$ktest_log" 2>&1 &
ktest_pid=$!
all_jobs=$JOBS
JOBS=$((JOBS > 5 ? JOBS - 4 : 1))
renice -n 5 $$ >/dev/null
step "sanitizer build" build_tree "$ASAN_BUILD" -DCMAKE_BUILD_TYPE=Debug -DVX_SANITIZE=ON
if [ -d "$ASAN_BUILD" ]; then
	step "sanitizer tests" ctest --test-dir "$ASAN_BUILD" -L 'testbed|kernel|module|gnssd|tools' \
		--no-tests=ignore --output-on-failure -j "$JOBS"
fi
[ -x scripts/fuzz.sh ] && step "fuzz" scripts/fuzz.sh
# The modules under the race detector (ThreadSanitizer, one fiber per
# context): the module suite and the PHY clock hooks' suite as they run,
# then interleaved under three seeds.
step "race build" build_tree "$RACE_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVX_TSAN=ON
if [ -d "$RACE_BUILD" ]; then
	step "race tests" ctest --test-dir "$RACE_BUILD" -L 'module|kernel' --no-tests=error --output-on-failure -j "$JOBS"
	for seed in 1 2 3; do
		step "race tests interleaved (seed $seed)" env VX_INTERLEAVE=$seed \
			ctest --test-dir "$RACE_BUILD" -L 'module|kernel' --no-tests=error --output-on-failure -j "$JOBS"
	done
fi
step "build" build_tree "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Waited for here: the pipeline in step() runs its command in a subshell.
wait $ktest_pid
ktest_rc=$?
ktest_pid=
JOBS=$all_jobs
# Back to full speed for the last steps (only root may lower the value).
renice -n 0 $$ >/dev/null 2>&1
ktest_report() {
	cat "$ktest_log"
	return "$ktest_rc"
}
step "kernel boot test" ktest_report
step "tests" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
step "module tests interleaved" env VX_INTERLEAVE=1 ctest --test-dir "$BUILD" -L module --output-on-failure -j "$JOBS"

[ ${#failed[@]} -ne 0 ] && printf 'FAILED: %s\n' "${failed[@]}"
echo "$passed passed, $failures failed"
[ ${#failed[@]} -eq 0 ]

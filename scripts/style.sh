#!/bin/bash
# Layout and bug-prone checks of the C++: clang-format (.clang-format) over
# every C++ file, clang-tidy (.clang-tidy) over every C++ translation unit of
# the CMake build. The kernel C (kernel/, module/, the C modules under sim/
# and tests/, the emulation's kernel headers and the C drivers' headers)
# follows the kernel's style, checked by checkpatch in scripts/kmod.sh.
#   scripts/style.sh        check both
#   scripts/style.sh --fix  rewrite the files' layout in place
set -u
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
TIDY_BUILD=${TIDY_BUILD:-$BUILD-tidy}
JOBS=${JOBS:-$(nproc)}

kernel_style='^(kernel|module|sim/kernel/include|sim/kernel/api)/|^sim/board/lan8841_drv\.h$|^tests/kernel/vxpps_rec\.h$'

files() {
	git ls-files -- "$@" | grep -Ev "$kernel_style"
}

if [ "${1:-}" = --fix ]; then
	files '*.cpp' '*.h' | xargs clang-format -i
	exit
fi

rc=0
echo "style: clang-format"
files '*.cpp' '*.h' | xargs -P "$JOBS" -n 16 clang-format --dry-run -Werror || rc=1

# The compile commands of the CMake build (configuring takes a second;
# nothing is built). Not among them: fuzz/ and tests/ktest/, built by their
# own scripts, and the race detector's runtime (sim/kernel/src/tsan*.cpp).
echo "style: clang-tidy"
cmake -S . -B "$TIDY_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	-DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null || exit 1
log=$(mktemp "${TMPDIR:-/tmp}/style.XXXXXX")
trap 'rm -f "$log"' EXIT
files '*.cpp' | sed "s|^|$PWD/|" | grep -Fxf - <(
	sed -nE 's/^ *"file": "(.*\.cpp)",?$/\1/p' "$TIDY_BUILD/compile_commands.json" | sort -u) |
	xargs -P "$JOBS" -n 1 clang-tidy -p "$TIDY_BUILD" --quiet >"$log" 2>&1 || rc=1
# Only the findings: clang-tidy's counts of warnings in system headers are noise.
grep -vE '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^Error while processing|^[0-9]+ warnings? treated as errors' "$log"
[ "$rc" -eq 0 ] && echo "style: ok"
exit "$rc"

#!/bin/bash
# Builds the libFuzzer targets with ASan and UBSan and runs each for a bounded
# number of inputs; any crash, leak or sanitizer report fails the step.
#   nmea_fuzz  the NMEA library
#   uart_fuzz  vx_pps in the kernel emulation, fed through the receiver's UART
set -u
cd "$(dirname "$0")/.."
OUT=${BUILD:-build}-fuzz
RUNS=${FUZZ_RUNS:-200000}
UART_RUNS=${FUZZ_UART_RUNS:-40000}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}
CC_FUZZ=${CC_FUZZ:-$(command -v clang-14 || command -v clang)}
SAN="-fsanitize=address,undefined -fno-sanitize-recover=all"

# run_fuzzer NAME RUNS SECONDS MAX_LEN SEED_DIR...
run_fuzzer() {
	local name=$1 runs=$2 secs=$3 max_len=$4
	shift 4
	mkdir -p "$OUT/corpus/$name"
	# The targets print on stdout: drop it; keep libFuzzer's report in a file.
	local log=$OUT/$name.log
	if "$OUT/$name" -runs="$runs" -max_total_time="$secs" -max_len="$max_len" -seed=1 \
		-print_final_stats=1 -artifact_prefix="$OUT/" "$OUT/corpus/$name" "$@" >/dev/null 2>"$log"; then
		echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
		return 0
	fi
	echo "$name: finding; last lines of $log:"
	tail -n 40 "$log"
	return 1
}

mkdir -p "$OUT"
"$CXX_FUZZ" -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer $SAN \
	-Ignssd fuzz/nmea_fuzz.cpp gnssd/nmea_parser.cpp -o "$OUT/nmea_fuzz" || exit 1

# The emulation, the board and the modules with the fuzzer's coverage.
launch=()
command -v ccache >/dev/null && launch=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$OUT/emul" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launch[@]}" \
	-DCMAKE_C_COMPILER="$CC_FUZZ" -DCMAKE_CXX_COMPILER="$CXX_FUZZ" \
	-DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link $SAN" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link $SAN" \
	>"$OUT/emul.log" 2>&1 &&
	cmake --build "$OUT/emul" -j "${JOBS:-4}" --target simboard kmod_vxpps kmod_vx_pps >>"$OUT/emul.log" 2>&1 || {
	tail -n 40 "$OUT/emul.log"
	exit 1
}
lib=$(cd "$OUT/emul/lib" && pwd)
"$CXX_FUZZ" -std=c++20 -O1 -g -Wall -Wextra -Werror -fsanitize=fuzzer $SAN -Isim/board \
	fuzz/uart_fuzz.cpp -L"$lib" -lsimboard -lsimkernel -Wl,-rpath,"$lib" -o "$OUT/uart_fuzz" || exit 1

status=0
run_fuzzer nmea_fuzz "$RUNS" 50 512 fuzz/corpus/nmea || status=1
run_fuzzer uart_fuzz "$UART_RUNS" 40 1024 fuzz/corpus/uart fuzz/corpus/nmea || status=1
exit $status

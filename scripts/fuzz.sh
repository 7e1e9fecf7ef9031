#!/bin/bash
# Builds the NMEA library's libFuzzer target with ASan and UBSan and runs it for a
# bounded number of inputs; any crash, leak or sanitizer report fails the step.
set -u
cd "$(dirname "$0")/.."
OUT=${BUILD:-build}-fuzz
RUNS=${FUZZ_RUNS:-200000}
CXX_FUZZ=${CXX_FUZZ:-$(command -v clang++-14 || command -v clang++)}

mkdir -p "$OUT/corpus"
"$CXX_FUZZ" -std=c++20 -O1 -g -Wall -Wextra -Werror \
	-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
	-Ignssd fuzz/nmea_fuzz.cpp gnssd/nmea_parser.cpp -o "$OUT/nmea_fuzz" || exit 1

# The library prints its messages on stdout: drop them; keep libFuzzer's report in a file.
log=$OUT/nmea_fuzz.log
if "$OUT/nmea_fuzz" -runs="$RUNS" -max_total_time=50 -max_len=512 -seed=1 -print_final_stats=1 \
	-artifact_prefix="$OUT/" "$OUT/corpus" fuzz/corpus/nmea >/dev/null 2>"$log"; then
	echo "nmea_fuzz: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, no finding"
	exit 0
fi
echo "nmea_fuzz: finding; last lines of $log:"
tail -n 40 "$log"
exit 1

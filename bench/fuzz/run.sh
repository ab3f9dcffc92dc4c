#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a fixed time:
#   bench/fuzz/run.sh [seconds per target, default 60] [target ...]
# A crash input is copied into tests/fuzz/regressions/<target>/ so that the normal test run
# replays it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
build=${QUORVEL_FUZZ_BUILD_DIR:-$here/build-fuzz}
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_LOGIC_TESTS_ONLY=ON \
  -DQUORVEL_ASAN=ON -DQUORVEL_UBSAN=ON >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/tests/fuzz/fuzz_*.cpp; do
    n=$(basename "$f" .cpp); targets+=("${n#fuzz_}")
  done
fi
cmake --build "$build" --parallel "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
export QUORVEL_ANSI_CODEPAGE=936
status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  crashes=$build/crashes/$t
  mkdir -p "$corpus" "$crashes"
  seeds=$here/tests/fuzz/regressions/$t
  echo "== $t: ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -artifact_prefix="$crashes/" \
        -print_final_stats=1 "$corpus" "$seeds" 2>"$build/$t.log"; then
    status=1
    for c in "$crashes"/*; do
      [ -e "$c" ] && cp "$c" "$seeds/$(basename "$c")" && echo "kept $(basename "$c") in $seeds"
    done
  fi
  grep -E 'stat::number_of_executed_runs|cov:' "$build/$t.log" | tail -2 || true
done
exit $status

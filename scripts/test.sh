#!/usr/bin/env bash
# Installs what is missing (as root), builds Quorvel with its tests, checks the formatting and
# runs every test offscreen: no display needed. Beside the tests of the main build, which mostly
# wait on the browser engine, two more jobs run at a lower priority: clang-tidy over the sources
# (scripts/check.sh), and the window-free libraries and their tests built again and run under
# AddressSanitizer and UndefinedBehaviorSanitizer.
#   QUORVEL_SKIP_SANITIZERS=1  leaves the sanitizer build out
#   QUORVEL_TEST_JOBS          tests of the main build run at once (default 2)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/setup-debian.sh"
fi
build=${QUORVEL_BUILD_DIR:-$here/build-test}
asan=${QUORVEL_ASAN_BUILD_DIR:-$here/build-asan}
QUORVEL_BUILD_DIR=$build "$here/scripts/check.sh" format
# The benchmarks are no tests (bench/README.md); a plain scripts/build.sh builds them.
QUORVEL_BUILD_DIR=$build "$here/scripts/build.sh" -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON \
  -DQUORVEL_BUILD_BENCH=OFF
echo "test.sh: built after ${SECONDS} s"
export QT_QPA_PLATFORM=offscreen

logs=$build/test-logs
mkdir -p "$logs"
QUORVEL_BUILD_DIR=$build nice -n 10 "$here/scripts/check.sh" tidy >"$logs/tidy.log" 2>&1 &
tidy=$!
sanitizers=
if [ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  (
    # Line tables (-g1) are all the sanitizers' reports need, and compile faster than -g.
    QUORVEL_BUILD_DIR=$asan QUORVEL_BUILD_TYPE=Debug nice -n 10 "$here/scripts/build.sh" \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORVEL_WERROR=ON -DQUORVEL_ASAN=ON -DQUORVEL_UBSAN=ON \
      -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_LOGIC_TESTS_ONLY=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$asan" --output-on-failure --timeout 900 -L logic
  ) >"$logs/sanitizers.log" 2>&1 &
  sanitizers=$!
fi

status=0
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "${QUORVEL_TEST_JOBS:-2}" || status=1
echo "test.sh: tests of the main build done after ${SECONDS} s"
if ! wait $tidy; then
  cat "$logs/tidy.log"
  status=1
else
  tail -1 "$logs/tidy.log"
fi
if [ -n "$sanitizers" ]; then
  if ! wait "$sanitizers"; then
    cat "$logs/sanitizers.log"
    status=1
  else
    grep -E 'tests passed|Total Test time' "$logs/sanitizers.log" | sed 's/^/sanitizers: /'
  fi
fi
echo "test.sh: done after ${SECONDS} s"
exit $status

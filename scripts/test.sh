#!/usr/bin/env bash
# Installs what is missing (as root), builds Quorvel with its tests, checks the formatting and
# the layers' includes (scripts/check.sh format layers) and runs every test offscreen: no display
# needed. Beside the main build and its tests, which mostly wait on the browser engine, two more
# jobs run at a lower priority from the start: clang-tidy over the sources (scripts/check.sh;
# over the tests once the build is done),
# and the window-free libraries and their tests built again and run under AddressSanitizer and
# UndefinedBehaviorSanitizer. Those tests run only there; the main build has the tests of the
# engine and the window.
#   QUORVEL_SKIP_SANITIZERS=1  leaves the sanitizer build out (the main build then has every test)
#   QUORVEL_TEST_JOBS          tests of the main build run at once (default 2)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/setup-debian.sh"
fi
build=${QUORVEL_BUILD_DIR:-$here/build-test}
asan=${QUORVEL_ASAN_BUILD_DIR:-$here/build-asan}
QUORVEL_BUILD_DIR=$build "$here/scripts/check.sh" format layers

with_sanitizers=1
[ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ] || with_sanitizers=0
engine_only=OFF
[ $with_sanitizers = 0 ] || engine_only=ON
# The benchmarks are no tests (bench/README.md); a plain scripts/build.sh builds them. The
# libraries are compiled a few sources to a unit; line tables (-g1) are all a failing test's
# backtrace needs, and compile much faster than -g.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUORVEL_WERROR=ON \
  -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_UNITY_BUILD=ON \
  -DQUORVEL_ENGINE_TESTS_ONLY=$engine_only >/dev/null

logs=$build/test-logs
mkdir -p "$logs"
# clang-tidy over src/ needs only the configured build's compile commands: it runs beside the
# build. The tests include the moc output the build writes: their tidy starts after it.
QUORVEL_BUILD_DIR=$build QUORVEL_TIDY_PARTS=src nice -n 10 "$here/scripts/check.sh" tidy \
  >"$logs/tidy.log" 2>&1 &
tidy=$!
sanitizers=
if [ $with_sanitizers = 1 ]; then
  (
    # Each source compiled alone here, so a missing include that a unit of the main build hides
    # still stops the build.
    QUORVEL_BUILD_DIR=$asan QUORVEL_BUILD_TYPE=Debug nice -n 10 "$here/scripts/build.sh" \
      -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DQUORVEL_WERROR=ON -DQUORVEL_ASAN=ON -DQUORVEL_UBSAN=ON \
      -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_LOGIC_TESTS_ONLY=ON
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$asan" --output-on-failure --timeout 900 -L logic
    echo "finished after ${SECONDS} s"
  ) >"$logs/sanitizers.log" 2>&1 &
  sanitizers=$!
fi

status=0
cmake --build "$build" --parallel "$(nproc)"
echo "test.sh: built after ${SECONDS} s"
QUORVEL_BUILD_DIR=$build QUORVEL_TIDY_PARTS=tests nice -n 10 "$here/scripts/check.sh" tidy \
  >"$logs/tidy-tests.log" 2>&1 &
tidy_tests=$!
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "${QUORVEL_TEST_JOBS:-2}" || status=1
echo "test.sh: tests of the main build done after ${SECONDS} s"
for part in tidy tidy-tests; do
  [ $part = tidy ] && job=$tidy || job=$tidy_tests
  if ! wait "$job"; then
    cat "$logs/$part.log"
    status=1
  else
    tail -1 "$logs/$part.log"
  fi
done
echo "test.sh: clang-tidy done by ${SECONDS} s"
if [ -n "$sanitizers" ]; then
  if ! wait "$sanitizers"; then
    cat "$logs/sanitizers.log"
    status=1
  else
    grep -E 'tests passed|Total Test time|finished after' "$logs/sanitizers.log" | sed 's/^/sanitizers: /'
  fi
fi
echo "test.sh: done after ${SECONDS} s"
exit $status

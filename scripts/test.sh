#!/usr/bin/env bash
# Installs what is missing (as root), builds Quorvel with its tests and runs every test
# offscreen: no display needed. Then builds the window-free libraries and their tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs those.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/setup-debian.sh"
fi
build=${QUORVEL_BUILD_DIR:-$here/build-test}
QUORVEL_BUILD_DIR=$build "$here/scripts/build.sh" -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 900

if [ "${QUORVEL_SKIP_SANITIZERS:-0}" != 1 ]; then
  asan=${QUORVEL_ASAN_BUILD_DIR:-$here/build-asan}
  QUORVEL_BUILD_DIR=$asan QUORVEL_BUILD_TYPE=Debug "$here/scripts/build.sh" -DQUORVEL_WERROR=ON \
    -DQUORVEL_ASAN=ON -DQUORVEL_UBSAN=ON -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_BENCH=OFF \
    -DQUORVEL_LOGIC_TESTS_ONLY=ON
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$asan" --output-on-failure --timeout 900 -L logic
fi

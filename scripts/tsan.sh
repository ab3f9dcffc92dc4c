#!/usr/bin/env bash
# Builds the tests of the code that shares state between threads (the proxy's workers, the
# traffic log's hand-off to the window, the HTTP client's transfer thread) under
# ThreadSanitizer and runs them. Usage: scripts/tsan.sh   (build in build-tsan, or
# $QUORVEL_TSAN_BUILD_DIR)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVEL_TSAN_BUILD_DIR:-$here/build-tsan}
tests=(tst_proxy_protocol tst_proxy_server tst_traffic_log tst_httpclient)
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_WERROR=ON \
  -DQUORVEL_TSAN=ON -DQUORVEL_BUILD_APP=OFF -DQUORVEL_BUILD_BENCH=OFF -DQUORVEL_UNITY_BUILD=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target "${tests[@]}"
# Qt's own libraries are not instrumented: their locks are invisible to the sanitizer, so
# reports whose frames lie in them are left out (scripts/tsan.supp says which).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$here/scripts/tsan.supp" \
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure --timeout 600 \
  -R "^($(IFS='|'; echo "${tests[*]}"))\$"

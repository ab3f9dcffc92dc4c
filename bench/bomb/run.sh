#!/usr/bin/env bash
# Builds and runs the body-limit benchmark offscreen. Usage: bench/bomb/run.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
cmake --build "$build" --target bench_bomb
export QT_QPA_PLATFORM=offscreen QUORVEL_ANSI_CODEPAGE=936
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$build/bench/bomb/bench_bomb"

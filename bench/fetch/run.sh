#!/usr/bin/env bash
# Builds and runs the fetch benchmark offscreen. Usage: bench/fetch/run.sh [build-dir] [runs]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
cmake --build "$build" --target bench_fetch
export QT_QPA_PLATFORM=offscreen QUORVEL_ANSI_CODEPAGE=936
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
"$build/bench/fetch/bench_fetch" "$runs"

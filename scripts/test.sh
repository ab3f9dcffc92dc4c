#!/usr/bin/env bash
# Installs what is missing (as root), builds Quorvel with its tests and runs every test
# offscreen: no display needed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/setup-debian.sh"
fi
build=${QUORVEL_BUILD_DIR:-$here/build-test}
QUORVEL_BUILD_DIR=$build "$here/scripts/build.sh" -DQUORVEL_WERROR=ON -DQUORVEL_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 900

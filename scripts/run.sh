#!/usr/bin/env bash
# Installs what is missing (as root), builds Quorvel and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -eq 0 ]; then
  "$here/scripts/setup-debian.sh"
fi
QUORVEL_BUILD_DIR=${QUORVEL_BUILD_DIR:-$here/build} "$here/scripts/build.sh" -DQUORVEL_BUILD_TESTS=OFF -DQUORVEL_BUILD_BENCH=OFF
build=${QUORVEL_BUILD_DIR:-$here/build}
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting Quorvel under Xvfb (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$build/src/app/quorvel"
fi
exec "$build/src/app/quorvel"

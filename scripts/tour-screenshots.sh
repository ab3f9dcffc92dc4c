#!/usr/bin/env bash
# Saves the README's tour pictures (docs/tour-source.png, docs/tour-analyzer.png,
# docs/tour-resources.png, docs/tour-log-menu.png, docs/tour-curl-menu.png): the window on the
# test site, under Xvfb, grabbed with xwd.
# Needs xvfb, x11-apps (xwd) and imagemagick; builds the small tour program in build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/docs}
cmake --build "$here/build" -j2 --target tour_screenshots
bin=$here/build/tests/app/tour_screenshots
mkdir -p "$out"
QT_QPA_PLATFORM=xcb QUORVEL_ANSI_CODEPAGE=936 \
  xvfb-run -a -s "-screen 0 1024x768x24" "$bin" "$out"

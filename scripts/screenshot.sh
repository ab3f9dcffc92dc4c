#!/usr/bin/env bash
# Takes a screenshot of the running program under Xvfb: scripts/screenshot.sh <out.png> [seconds]
# Needs x11-apps (xwd) and imagemagick; the program is the one in build/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?output png}
wait=${2:-6}
bin=${QUORVEL_BIN:-$here/build/src/app/quorvel}
xvfb-run -a -s "-screen 0 675x521x24" bash -c "
  '$bin' & pid=\$!
  sleep $wait
  xwd -root -silent | convert xwd:- -crop 675x521+0+0 +repage '$out'
  kill \$pid; wait \$pid 2>/dev/null || true"
echo "$out"

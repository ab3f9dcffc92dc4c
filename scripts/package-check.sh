#!/usr/bin/env bash
# Checks the Debian package from end to end, as root on a machine where Quorvel is not
# installed: builds it (scripts/package.sh), validates the menu entry and the metainfo it
# holds, runs lintian (any error fails), installs it with apt-get, starts the menu entry's
# command under Xvfb from an empty folder and looks that the window opens with the built-in
# code pages in its list, then removes the package and checks that none of its files is left.
#   QUORVEL_DEB=<file.deb>  checks that package instead of building one
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

# Run under Xvfb (without a window manager): starts the command, waits for the window, clicks
# the source page's tab and the code-page box, and measures the list that opens, a window of
# its own: with the automatic item alone it is one line high.
probe() {
  $1 >"$2" 2>&1 &
  local pid=$! win= i
  for i in $(seq 120); do
    win=$(xdotool search --name '^Quorvel$' 2>/dev/null | head -1 || true)
    [ -z "$win" ] || break
    kill -0 $pid 2>/dev/null || { echo "package-check: the program ended at start" >&2; return 1; }
    sleep 1
  done
  [ -n "$win" ] || { echo "package-check: no window after 120 s" >&2; return 1; }
  sleep 3 # the first paint chooses the resource page; the click comes after it
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + 35)) $((Y + 196)) click 1 # the tab "源文件"
  sleep 1
  xdotool mousemove $((X + 610)) $((Y + 219)) click 1 # the code-page box
  sleep 1
  local height
  height=$(xwininfo -root -children | awk '/"Quorvel": \("quorvel"/ { split($(NF-1), g, /[x+]/); if (g[1] < 675) print g[2] }' | sort -n | tail -1)
  kill $pid
  wait $pid 2>/dev/null || true
  echo "package-check: the opened code-page list is ${height:-0} pixels high"
  [ "${height:-0}" -gt 100 ] || { echo "package-check: the list holds no code pages" >&2; return 1; }
}
if [ "${1:-}" = --probe ]; then
  probe "$2" "$3"
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "package-check: run as root (it installs and removes the package)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check: quorvel is installed already; remove it first" >&2
  exit 2
fi
deb=${QUORVEL_DEB:-$("$here/scripts/package.sh" | tail -1)}
deb=$(realpath "$deb")
work=$(mktemp -d)
installed=0
cleanup() {
  [ $installed = 0 ] || apt-get remove -y -qq quorvel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "package-check: $deb ($(stat -c %s "$deb") bytes)"
dpkg-deb -f "$deb" Depends Recommends

dpkg-deb -x "$deb" "$work/root"
desktop=$(ls "$work"/root/usr/share/applications/*.desktop)
desktop-file-validate "$desktop"
echo "desktop-file-validate: clean"
appstreamcli validate --no-net "$work"/root/usr/share/metainfo/*.metainfo.xml
lint=0
findings=$(lintian --fail-on error "$deb" 2>&1) || lint=$?
# Run as root, lintian says it would rather not; that is no finding of the package.
grep -v '^running with root privileges' <<<"$findings" || true
[ $lint = 0 ] || { echo "lintian: errors above" >&2; exit 1; }
echo "lintian: no error"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >/dev/null
installed=1
mapfile -t files < <(dpkg -L quorvel)
echo "package-check: installed, $(printf '%s\n' "${files[@]}" | wc -l) paths"

# The menu entry's command, started from an empty folder: nothing lies beside the program or
# in the working folder. The window should show; its code-page list, opened from the source
# page, should hold more than the automatic item.
command=$(sed -n 's/^Exec=//p' "/usr/share/applications/$(basename "$desktop")" | sed 's/ %[uUfF]//')
mkdir -p "$work/empty" "$work/home"
(cd "$work/empty" && HOME="$work/home" XDG_RUNTIME_DIR="$work/home" \
  xvfb-run -a -s "-screen 0 1024x768x24" "$here/scripts/package-check.sh" --probe "$command" \
  "$work/program.log") || { cat "$work/program.log" >&2; exit 1; }
echo "package-check: the menu entry's command started the window with its code pages"

apt-get remove -y -qq quorvel >/dev/null
installed=0
left=()
for f in "${files[@]}"; do
  # Folders the package shares with others (/usr, /usr/share/...) stay; its own go.
  if [ -e "$f" ] && { [ ! -d "$f" ] || [[ $f == */quorvel ]]; }; then
    left+=("$f")
  fi
done
if [ ${#left[@]} -gt 0 ]; then
  printf 'package-check: left behind after removal: %s\n' "${left[@]}" >&2
  exit 1
fi
echo "package-check: removed, nothing of it left"

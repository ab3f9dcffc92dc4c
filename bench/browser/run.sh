#!/bin/sh
# Runs the browser benchmarks against their anchors and prints the ratios (goal: at most 1.2).
# Usage: bench/browser/run.sh [build-dir] [LoadHtmlText rounds] [start-up runs]
set -eu
build=${1:-build}
rounds=${2:-3}
runs=${3:-30}
bin="$build/bench/browser"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# The engine refuses to start as root with its sandbox; the program switches it off itself,
# the bare anchor is told here (the same for both, so no difference between them).
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
json=$(mktemp)
trap 'rm -f "$json"' EXIT

echo "== start-up until the window is shown, its four views have completed about:blank and"
echo "   the event loop is idle; process start to exit (hyperfine)"
if [ ! -x "$bin/bench_startup_window" ]; then
    echo "bench_startup_window is not built (the program is needed)" >&2
    exit 1
fi
hyperfine --warmup 3 --runs "$runs" --export-json "$json" \
    "$bin/bench_startup_bare" "$bin/bench_startup_window"
python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
anchor, program = results
name = lambda r: r["command"].split("/")[-1]
cpu = lambda r: r["user"] + r["system"]
# The median resists the outliers of a busy machine; CPU time is given beside it.
for r in results:
    print("%s: median %.3f s, CPU %.3f s" % (name(r), r["median"], cpu(r)))
print("%s / %s: median %.2f; CPU %.2f" % (
    name(program), name(anchor), program["median"] / anchor["median"], cpu(program) / cpu(anchor)))
PY

echo "== LoadHtmlText of a 12 MB report against the same bytes from a local file in a bare view"
"$bin/bench_loadhtmltext" "$rounds" 2>/dev/null | grep -v '^ \|^$' | grep -E 'text:|round|median'

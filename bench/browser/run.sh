#!/bin/sh
# Runs the browser benchmarks against their anchors and prints the ratios (goal: at most 1.2).
# Usage: bench/browser/run.sh [build-dir] [LoadHtmlText rounds]
set -eu
build=${1:-build}
rounds=${2:-3}
bin="$build/bench/browser"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
json=$(mktemp)
trap 'rm -f "$json"' EXIT

echo "== start-up until four views show about:blank (hyperfine)"
set -- "$bin/bench_startup_bare" "$bin/bench_startup_controls"
if [ -x "$bin/bench_startup_window" ]; then
    set -- "$@" "$bin/bench_startup_window"
fi
hyperfine --warmup 2 --runs 15 --export-json "$json" "$@"
python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
anchor = results[0]
for r in results[1:]:
    print("%s / %s: mean %.3f s / %.3f s = %.2f" % (r["command"].split("/")[-1],
          anchor["command"].split("/")[-1], r["mean"], anchor["mean"], r["mean"] / anchor["mean"]))
PY

echo "== LoadHtmlText of a 12 MB report against loopback HTTP"
"$bin/bench_loadhtmltext" "$rounds" 2>/dev/null | grep -v '^ \|^$' | grep -E 'text:|round|median'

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
hyperfine --warmup 3 --runs 30 --export-json "$json" "$@"
python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
anchor = results[0]
name = lambda r: r["command"].split("/")[-1]
cpu = lambda r: r["user"] + r["system"]
# The median resists the outliers of a busy machine; CPU time is given beside it.
for r in results[1:]:
    print("%s / %s: median %.3f s / %.3f s = %.2f; CPU %.3f s / %.3f s = %.2f" % (
        name(r), name(anchor), r["median"], anchor["median"], r["median"] / anchor["median"],
        cpu(r), cpu(anchor), cpu(r) / cpu(anchor)))
PY

echo "== LoadHtmlText of a 12 MB report against loopback HTTP"
"$bin/bench_loadhtmltext" "$rounds" 2>/dev/null | grep -v '^ \|^$' | grep -E 'text:|round|median'

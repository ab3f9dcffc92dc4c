#!/usr/bin/env bash
# The traffic log's proxy against Debian's tinyproxy in the same run, nginx as the origin:
#  (a) a 1 GB body downloaded with curl directly, through tinyproxy and through Quorvel's
#      proxy: throughput, ratios to direct, and the proxy's peak memory;
#  (b) small requests from wrk, 50 connections for 20 s: requests per second, errors and the
#      99th percentile latency, for tinyproxy, Quorvel's proxy alone, and Quorvel's proxy with
#      every exchange going into a log window (offscreen), with that window's event-loop lag
#      (and the lag of an idle window under the same load, for comparison).
#  (c) the log window's figures against their goals: peak memory, rate against tinyproxy and
#      the window's lag;
#  (d) HAR export of 100,000 logged exchanges (bench_har_export) and (e) find over 2 million
#      log lines (bench_log_find), when those targets are built;
#  (f) the log window under saturation for LONG_DURATION (10m): resident memory every 10 s,
#      whether it stays within 10% of its size after the first minute, and the saved HAR
#      against the answers wrk saw.
# Usage: bench/proxy/run.sh [build-dir]. Needs nginx-light, tinyproxy, wrk and curl
# (scripts/setup-debian.sh). Environment: ROUNDS (downloads per route, 3), DURATION (wrk, 20s),
# PARTS (which parts run, "big small log" by default: big is (a), small is (b) and (c), log is
# (d) and (e), long is (f)), LONG_DURATION (10m).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
proxy_bin=$build/bench/proxy/quorvel_proxy
rounds=${ROUNDS:-3}
duration=${DURATION:-20s}
origin_port=${ORIGIN_PORT:-18180}
tiny_port=${TINY_PORT:-18181}
quorvel_port=${QUORVEL_PORT:-18182}
parts=${PARTS:-big small log}
has_part() { [[ " $parts " == *" $1 "* ]]; }

for tool in nginx tinyproxy wrk curl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup-debian.sh" >&2; exit 1; }
done
[ -x "$proxy_bin" ] || { echo "build the target quorvel_proxy first ($proxy_bin)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work" # nginx serves as an unprivileged user
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
truncate -s 1G "$work/www/big.bin"
head -c 600 /dev/zero | tr '\0' 'x' > "$work/www/small.html"
cat > "$work/nginx.conf" <<EOF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  server { listen 127.0.0.1:$origin_port; root $work/www; }
}
EOF
cat > "$work/tinyproxy.conf" <<EOF
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 1000
LogLevel Critical
Allow 127.0.0.1
DisableViaHeader Yes
EOF

wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}

nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 & pids+=($!)
tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 & pids+=($!)
wait_port "$origin_port"
wait_port "$tiny_port"

start_quorvel() { # mode (plain|window|log)
  local args=("$quorvel_port")
  [ "$1" != plain ] && args+=("$1")
  QT_QPA_PLATFORM=offscreen "$proxy_bin" "${args[@]}" > "$work/quorvel-$1.out" 2>&1 &
  quorvel_pid=$!
  wait_port "$quorvel_port"
}
stop_quorvel() { # mode
  kill "$quorvel_pid"
  wait "$quorvel_pid" || true
  cat "$work/quorvel-$1.out" | grep -v '^listening' || true
}

median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if has_part big; then
echo "== (a) 1 GB body, $rounds rounds per route, median bytes/s"
start_quorvel plain
big=http://127.0.0.1:$origin_port/big.bin
: > "$work/direct"; : > "$work/tiny"; : > "$work/quorvel"
# One download first, so that no route pays for warming nginx and the page cache.
curl -s --noproxy '*' -o /dev/null "$big"
for _ in $(seq "$rounds"); do
  curl -s --noproxy '*' -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/direct"
  curl -s -x "http://127.0.0.1:$tiny_port" -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/tiny"
  curl -s -x "http://127.0.0.1:$quorvel_port" -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/quorvel"
done
direct=$(median < "$work/direct"); tiny=$(median < "$work/tiny"); quorvel=$(median < "$work/quorvel")
echo "direct    $(tr '\n' ' ' < "$work/direct")-> $direct"
echo "tinyproxy $(tr '\n' ' ' < "$work/tiny")-> $tiny"
echo "quorvel   $(tr '\n' ' ' < "$work/quorvel")-> $quorvel"
awk -v d="$direct" -v t="$tiny" -v q="$quorvel" \
  'BEGIN { printf "ratio to direct: tinyproxy %.2fx, quorvel %.2fx (goal >= 0.8x)\n", t/d, q/d }'
echo -n "quorvel proxy "; stop_quorvel plain
fi

cat > "$work/target.lua" <<EOF
local target = "http://127.0.0.1:$origin_port/small.html"
request = function() return wrk.format("GET", target) end
EOF
run_wrk() { # label port [duration]
  echo "-- $1"
  wrk -t2 -c50 -d"${3:-$duration}" --latency -s "$work/target.lua" "http://127.0.0.1:$2/" > "$work/wrk.out" 2>&1 || true
  grep -E "Requests/sec|Socket errors|Non-2xx|^ +99%" "$work/wrk.out" || cat "$work/wrk.out"
  awk '/Requests\/sec/ { print $2 }' "$work/wrk.out" > "$work/rate-$2"
  grep -q "Non-2xx" "$work/wrk.out" && head -c 400 "$work/wrk.out"
  grep -q 'Socket errors' "$work/wrk.out" || echo "  errors: none"
}

if has_part small; then
echo "== (b) small requests, 50 connections, $duration"
run_wrk tinyproxy "$tiny_port"
tiny_rate=$(cat "$work/rate-$tiny_port")
start_quorvel plain
run_wrk "quorvel proxy" "$quorvel_port"
stop_quorvel plain
start_quorvel window
run_wrk "quorvel proxy beside an idle window (the machine's own event-loop delays)" "$quorvel_port"
echo "  idle window:"; stop_quorvel window
QUORVEL_BENCH_HAR="$work/log.har" start_quorvel log
run_wrk "quorvel proxy with every exchange in the log window" "$quorvel_port"
log_rate=$(cat "$work/rate-$quorvel_port")
log_answered=$(awk '/ requests in / { print $1 }' "$work/wrk.out")
echo "  log window:"; stop_quorvel log
rm -f "$work/log.har"

echo "== (c) the log window after $duration of saturation, against its goals"
peak_kb=$(awk '/^peak_rss_kb/ { print $2 }' "$work/quorvel-log.out")
lag_p99=$(awk '/^ui_lag_ms/ { print $5 }' "$work/quorvel-log.out")
awk -v kb="$peak_kb" -v t="$tiny_rate" -v q="$log_rate" -v lag="$lag_p99" 'BEGIN {
  printf "peak memory %.0f MB (goal < 256 MB: %s)\n", kb / 1024, ((kb / 1024 < 256) ? "met" : "NOT met")
  printf "rate %.0f requests/s, %.2fx tinyproxy (%.0f) (goal >= 1x: %s)\n", q, q / t, t, ((q >= t) ? "met" : "NOT met")
  printf "window lag p99 %d ms (goal < 50 ms: %s)\n", lag, ((lag < 50) ? "met" : "NOT met")
}'
har_answered=$(awk '/^har_entries/ { print $4 }' "$work/quorvel-log.out")
har_entries=$(awk '/^har_entries/ { print $2 }' "$work/quorvel-log.out")
awk -v w="$log_answered" -v a="$har_answered" -v e="$har_entries" 'BEGIN {
  printf "saved HAR: %d entries, %d answered, wrk saw %d answered (goal: none lost: %s)\n", e, a, w, ((a >= w && e >= a) ? "met" : "NOT met")
}'
fi

if has_part long; then
long_duration=${LONG_DURATION:-10m}
echo "== (f) the log window for $long_duration of saturation: memory after the first minute"
# A limit above what the run logs, so that every exchange stays to be compared with wrk's count
# (the memory bound does not rest on dropping: the index follows the events to disk).
QUORVEL_LOG_CACHE_MAX=${QUORVEL_LOG_CACHE_MAX:-32G} QUORVEL_BENCH_HAR="$work/long.har" start_quorvel log
(
  start=$(date +%s)
  while kill -0 "$quorvel_pid" 2>/dev/null; do
    echo "$(( $(date +%s) - start )) $(awk '/^VmRSS/ { print $2 }' "/proc/$quorvel_pid/status" 2>/dev/null)"
    sleep 10
  done
) > "$work/rss" & sampler=$!
run_wrk "quorvel proxy with every exchange in the log window, $long_duration" "$quorvel_port" "$long_duration"
long_answered=$(awk '/ requests in / { print $1 }' "$work/wrk.out")
# The last sample is taken while wrk has stopped and before the HAR is written.
sleep 1
echo "$(awk 'END { print $1 + 1 }' "$work/rss") $(awk '/^VmRSS/ { print $2 }' "/proc/$quorvel_pid/status")" >> "$work/rss"
kill "$sampler" 2>/dev/null || true
echo "  log window:"; stop_quorvel log
rm -f "$work/long.har"
awk '$2 != "" { t[NR] = $1; kb[NR] = $2; n = NR }
  END {
    for (i = 1; i <= n; i++) {
      if (t[i] % 60 < 10) printf "  %4d s: %.0f MB\n", t[i], kb[i] / 1024
      if (!base && t[i] >= 60) base = kb[i]
      if (base) { if (kb[i] > hi) hi = kb[i]; if (!lo || kb[i] < lo) lo = kb[i] }
    }
    if (!base) { print "the run was shorter than a minute: nothing to compare"; exit }
    printf "after the first minute: %.0f MB; then between %.0f and %.0f MB, at most %+.1f%% (goal within 10%%: %s)\n",
      base / 1024, lo / 1024, hi / 1024, (hi - base) * 100 / base, ((hi - base) * 100 / base <= 10 && (base - lo) * 100 / base <= 10) ? "met" : "NOT met"
  }' "$work/rss"
har_answered=$(awk '/^har_entries/ { print $4 }' "$work/quorvel-log.out")
har_entries=$(awk '/^har_entries/ { print $2 }' "$work/quorvel-log.out")
awk -v w="$long_answered" -v a="$har_answered" -v e="$har_entries" 'BEGIN {
  printf "saved HAR: %d entries, %d answered, wrk saw %d answered (goal: none lost: %s)\n", e, a, w, ((a >= w && e >= a) ? "met" : "NOT met")
}'
fi

if has_part log; then
  if [ -x "$build/bench/proxy/bench_har_export" ]; then
    echo "== (d) HAR export of 100,000 logged exchanges"
    "$build/bench/proxy/bench_har_export" 100000 || true
  fi
  if [ -x "$build/bench/proxy/bench_log_find" ]; then
    echo "== (e) find over 2 million log lines, typed into MemoPacket's find bar"
    QT_QPA_PLATFORM=offscreen "$build/bench/proxy/bench_log_find" 2000000 || true
  fi
fi

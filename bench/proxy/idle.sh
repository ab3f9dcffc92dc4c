#!/usr/bin/env bash
# Idle connections held on Quorvel's proxy, nginx as the origin:
#  (a) COUNT (10,000) clients each send one small request and then stay open and silent: how
#      many are held, the proxy's CPU time while they are, whether 20 new requests are still
#      answered, and the proxy's memory;
#  (b) the proxy at its descriptor limit (ulimit -n 1024, no session cap below it) with 1,100
#      clients: its CPU time while it cannot accept more, and the answers new clients get.
# Usage: bench/proxy/idle.sh [build-dir]. Needs nginx-light (scripts/setup-debian.sh) and the
# targets quorvel_proxy and idle_clients. Environment: COUNT (10000), HOLD (seconds, 5).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
proxy_bin=$build/bench/proxy/quorvel_proxy
clients_bin=$build/bench/proxy/idle_clients
count=${COUNT:-10000}
hold=${HOLD:-5}
origin_port=${ORIGIN_PORT:-18190}
quorvel_port=${QUORVEL_PORT:-18192}
for f in "$proxy_bin" "$clients_bin"; do
  [ -x "$f" ] || { echo "build $f first" >&2; exit 1; }
done
command -v nginx >/dev/null || { echo "missing nginx: run scripts/setup-debian.sh" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/www"
head -c 600 /dev/zero | tr '\0' 'x' > "$work/www/small.html"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/tmp-body;
  proxy_temp_path $work/tmp-proxy;
  fastcgi_temp_path $work/tmp-fcgi;
  uwsgi_temp_path $work/tmp-uwsgi;
  scgi_temp_path $work/tmp-scgi;
  server { listen 127.0.0.1:$origin_port; root $work/www; }
}
CONF
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 & pids+=($!)
wait_port "$origin_port"
url=http://127.0.0.1:$origin_port/small.html

run() { # label, descriptor limit, clients, extra environment...
  local label=$1 limit=$2 clients=$3
  shift 3
  echo "== $label"
  (ulimit -n "$limit"; exec env "$@" QT_QPA_PLATFORM=offscreen "$proxy_bin" "$quorvel_port") \
    > "$work/proxy.out" 2>&1 &
  local pid=$!
  wait_port "$quorvel_port"
  "$clients_bin" "$quorvel_port" "$pid" "$url" "$clients" "$hold"
  kill "$pid"
  wait "$pid" || true
}
run "(a) $count idle clients, descriptor limit $(ulimit -Hn)" "$(ulimit -Hn)" "$count"
run "(b) at the descriptor limit: 1024 descriptors, 1,100 clients" 1024 1100 \
  QUORVEL_PROXY_MAX_SESSIONS=100000

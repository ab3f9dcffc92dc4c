#!/usr/bin/env bash
# Decrypted HTTPS through Quorvel's proxy against Debian's mitmdump doing the same decryption,
# nginx serving HTTPS on loopback with a certificate of a test authority made here:
#  (a) a 1 GB body downloaded with curl directly over TLS, through Quorvel's decrypting proxy
#      and through mitmdump (--set stream_large_bodies=1m: without it, it holds whole bodies);
#  (b) small HTTPS requests (a 600-byte file), 50 at a time from one curl (-Z), REQUESTS in
#      all, through each proxy: requests per second and errors.
# Usage: bench/proxy/https.sh [build-dir]. Needs nginx-light, mitmproxy, curl and openssl
# (scripts/setup-debian.sh). Environment: ROUNDS (1), REQUESTS (20000).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
proxy_bin=$build/bench/proxy/quorvel_proxy
rounds=${ROUNDS:-1}
requests=${REQUESTS:-20000}
origin_port=${ORIGIN_PORT:-18443}
quorvel_port=${QUORVEL_PORT:-18444}
mitm_port=${MITM_PORT:-18445}
for tool in nginx mitmdump curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup-debian.sh" >&2; exit 1; }
done
[ -x "$proxy_bin" ] || { echo "build the target quorvel_proxy first ($proxy_bin)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=Bench CA" -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
  -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' > "$work/ext.cnf"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/leaf.pem" 2>/dev/null
chmod 644 "$work"/*.pem "$work"/*.key

mkdir -p "$work/www"
truncate -s 1G "$work/www/big.bin"
head -c 600 /dev/zero | tr '\0' 'x' > "$work/www/small.html"
cat > "$work/nginx.conf" <<CONF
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
  server {
    listen 127.0.0.1:$origin_port ssl;
    ssl_certificate $work/leaf.pem;
    ssl_certificate_key $work/leaf.key;
    root $work/www;
  }
}
CONF
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  exit 1
}
nginx -c "$work/nginx.conf" -p "$work" >/dev/null 2>&1 & pids+=($!)
QUORVEL_CA_FILE=$work/ca.pem QUORVEL_PROXY_DECRYPT_DIR=$work/quorvel QT_QPA_PLATFORM=offscreen \
  "$proxy_bin" "$quorvel_port" > "$work/quorvel.out" 2>&1 & pids+=($!)
mitmdump -q --listen-host 127.0.0.1 -p "$mitm_port" --set confdir="$work/mitm" \
  --set stream_large_bodies=1m --set ssl_verify_upstream_trusted_ca="$work/ca.pem" \
  > "$work/mitm.out" 2>&1 & pids+=($!)
wait_port "$origin_port"; wait_port "$quorvel_port"; wait_port "$mitm_port"
for _ in $(seq 100); do [ -f "$work/mitm/mitmproxy-ca-cert.pem" ] && break; sleep 0.05; done

big=https://localhost:$origin_port/big.bin
small=https://localhost:$origin_port/small.html
direct=(--noproxy '*' --cacert "$work/ca.pem")
quorvel=(-x "http://127.0.0.1:$quorvel_port" --cacert "$work/quorvel/quorvel-ca.pem")
mitm=(-x "http://127.0.0.1:$mitm_port" --cacert "$work/mitm/mitmproxy-ca-cert.pem")
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "== (a) 1 GB body over HTTPS, $rounds round(s), median bytes/s"
curl -s "${direct[@]}" -o /dev/null "$big"
: > "$work/d"; : > "$work/q"; : > "$work/m"
for _ in $(seq "$rounds"); do
  curl -s "${direct[@]}" -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/d"
  curl -s "${quorvel[@]}" -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/q"
  curl -s "${mitm[@]}" -o /dev/null -w '%{speed_download}\n' "$big" >> "$work/m"
done
d=$(median < "$work/d"); q=$(median < "$work/q"); m=$(median < "$work/m")
echo "direct TLS $d; quorvel $q; mitmdump $m"
awk -v d="$d" -v q="$q" -v m="$m" 'BEGIN {
  printf "quorvel/direct %.2fx (goal >= 0.5x); quorvel/mitmdump %.2fx (goal >= 2.5x)\n", q/d, q/m }'

echo "== (b) $requests small HTTPS requests, 50 at a time"
for _ in $(seq "$requests"); do printf 'url = "%s"\noutput = "/dev/null"\n' "$small"; done > "$work/urls"
run_small() { # label, curl options...
  local label=$1; shift
  local start end
  start=$(date +%s.%N)
  curl -s -Z --parallel-max 50 "$@" -K "$work/urls" -w '%{http_code}\n' > "$work/codes" 2>/dev/null || true
  end=$(date +%s.%N)
  local ok
  ok=$(grep -c '^200$' "$work/codes" || true)
  awk -v l="$label" -v n="$ok" -v all="$requests" -v s="$start" -v e="$end" 'BEGIN {
    printf "%-9s %6.0f requests/s, %d of %d answered 200 (%d errors)\n", l, n/(e-s), n, all, all-n }'
}
run_small quorvel "${quorvel[@]}"
run_small mitmdump "${mitm[@]}"

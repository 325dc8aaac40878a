#!/usr/bin/env bash
# /GetObjects with 10,000 objects asked for gzip: alarm-bridge's HTTP server (the real WebApi over
# filled tables, compressing the kept body once) against nginx serving the same compressed bytes
# with gzip_static, both under the same wrk load in the same run, one request per connection.
# Then, on ours: a 304 answer (If-None-Match with the current tag) against the full plain answer.
# Usage: bench/web/gzip_vs_nginx.sh [build-folder] [seconds] [rounds]
# Needs wrk and nginx (Debian: wrk, nginx-light); skips with a message when either is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
secs=${2:-15}
rounds=${3:-2}
server_bin="$build/bench/web/web_objects_server"
[[ -x $server_bin ]] || { echo "build $server_bin first (ninja -C $build web_objects_server)"; exit 1; }
command -v wrk >/dev/null || { echo "SKIP: wrk not installed (apt-get install wrk)"; exit 0; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "SKIP: nginx not installed (apt-get install nginx-light)"; exit 0; }

tmp=$(mktemp -d /tmp/ab-gzip-XXXXXX)
chmod 755 "$tmp"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

"$server_bin" --body "$tmp/GetObjects.json" >"$tmp/ours.out" 2>&1 &
pids+=($!)
for _ in $(seq 1200); do grep -q '^port ' "$tmp/ours.out" 2>/dev/null && break; sleep 0.1; done
ours_port=$(awk '$1 == "port" { print $2; exit }' "$tmp/ours.out")
url="http://127.0.0.1:$ours_port/GetObjects"

# The first gzip request compresses; its time is the cost of compressing once (plus one answer).
plain_s=$(curl -s -o /dev/null -w '%{time_total}' "$url")
first_s=$(curl -s -o "$tmp/GetObjects.json.gz" -D "$tmp/gz.headers" -w '%{time_total}' \
  -H 'Accept-Encoding: gzip' "$url")
again_s=$(curl -s -o /dev/null -w '%{time_total}' -H 'Accept-Encoding: gzip' "$url")
tag=$(awk -F': ' 'tolower($1) == "etag" { sub(/\r$/, "", $2); print $2 }' "$tmp/gz.headers")
plain_tag=$(curl -s -o /dev/null -D - -H 'If-None-Match: "-"' "$url" |
  awk -F': ' 'tolower($1) == "etag" { sub(/\r$/, "", $2); print $2 }')
gunzip -c "$tmp/GetObjects.json.gz" | cmp -s - "$tmp/GetObjects.json" ||
  { echo "gzip body does not inflate to the plain body"; exit 1; }
plain_bytes=$(stat -c %s "$tmp/GetObjects.json")
gz_bytes=$(stat -c %s "$tmp/GetObjects.json.gz")
awk -v p="$plain_bytes" -v g="$gz_bytes" 'BEGIN {
  printf "bytes per poll: plain %d, gzip %d, ratio %.3f (%.1fx smaller)\n", p, g, g / p, p / g }'
awk -v a="$plain_s" -v f="$first_s" -v s="$again_s" 'BEGIN {
  printf "first gzip answer (compresses once) %.1f ms, next gzip answer %.1f ms, plain %.1f ms\n",
    f * 1000, s * 1000, a * 1000 }'

nginx_port=$(free_port)
mkdir -p "$tmp/nginx/logs"
cat >"$tmp/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  gzip_static on;
  client_body_temp_path $tmp/nginx/body;
  proxy_temp_path $tmp/nginx/proxy;
  fastcgi_temp_path $tmp/nginx/fastcgi;
  uwsgi_temp_path $tmp/nginx/uwsgi;
  scgi_temp_path $tmp/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /GetObjects {
      default_type "text/json; charset=utf-8";
      alias $tmp/GetObjects.json;
    }
  }
}
CONF
"$nginx_bin" -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -H 'Accept-Encoding: gzip' -o "$tmp/check.gz" "http://127.0.0.1:$nginx_port/GetObjects" &&
    break
  sleep 0.1
done
cmp -s "$tmp/check.gz" "$tmp/GetObjects.json.gz" || { echo "nginx: not the same gzip bytes"; exit 1; }
echo "nginx serves the same $gz_bytes gzip bytes (gzip_static)"

# wrk on URL $1 with extra header lines; prints "requests/s p50-ms p99-ms errors".
load() {
  local url=$1
  shift
  local hs=(-H 'Connection: close')
  for h in "$@"; do hs+=(-H "$h"); done
  wrk -c 4 -t 2 -d "${secs}s" "${hs[@]}" --latency "$url" >"$tmp/wrk.out" 2>&1
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000
      return v }
    $1 == "Requests/sec:" { rps = $2 }
    $1 == "50%" { p50 = ms($2) }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx|Socket errors/ { err = err $0 "; " }
    END { printf "%.1f %.3f %.3f %s\n", rps, p50, p99, (err == "" ? "none" : err) }' "$tmp/wrk.out"
}

for round in $(seq "$rounds"); do
  read -r n_rps n_p50 n_p99 n_err < <(load "http://127.0.0.1:$nginx_port/GetObjects" \
    'Accept-Encoding: gzip')
  echo "round $round nginx gzip_static: $n_rps req/s, p50 $n_p50 ms, p99 $n_p99 ms, errors: $n_err"
  read -r o_rps o_p50 o_p99 o_err < <(load "$url" 'Accept-Encoding: gzip')
  echo "round $round alarm-bridge gzip: $o_rps req/s, p50 $o_p50 ms, p99 $o_p99 ms, errors: $o_err"
  awk -v o="$o_rps" -v n="$n_rps" -v r="$round" 'BEGIN {
    printf "round %d gzip requests/s ratio to nginx: %.2f (goal >= 1)\n", r, o / n }'
  # 304s count as non-2xx for wrk; they are what is asked for here.
  read -r c_rps c_p50 c_p99 _ < <(load "$url" "If-None-Match: $plain_tag")
  read -r f_rps f_p50 f_p99 f_err < <(load "$url")
  echo "round $round ours 304: $c_rps req/s, p50 $c_p50 ms; full plain: $f_rps req/s, p50 $f_p50 ms, errors: $f_err"
  awk -v c="$c_p50" -v f="$f_p50" -v r="$round" 'BEGIN {
    printf "round %d 304 latency against the full answer (p50): %.2f\n", r, c / f }'
done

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

source bench/web/nginx_common.sh
bench_setup gzip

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

start_nginx 'gzip_static on;'
for _ in $(seq 100); do
  curl -sf -H 'Accept-Encoding: gzip' -o "$tmp/check.gz" "http://127.0.0.1:$nginx_port/GetObjects" &&
    break
  sleep 0.1
done
cmp -s "$tmp/check.gz" "$tmp/GetObjects.json.gz" || { echo "nginx: not the same gzip bytes"; exit 1; }
echo "nginx serves the same $gz_bytes gzip bytes (gzip_static)"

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
    printf "round %d 304 latency against the full answer (p50): %.4f\n", r, c / f }'
done

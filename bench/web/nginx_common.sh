# Sourced by the benchmarks that put our server beside nginx under the same wrk load:
# a temporary folder removed at exit with every process started, free ports, nginx serving
# $tmp/GetObjects.json, and one wrk run.

# $1: a word for the folder's name.
bench_setup() {
  tmp=$(mktemp -d "/tmp/ab-$1-XXXXXX")
  chmod 755 "$tmp"
  pids=()
  trap bench_cleanup EXIT
}

bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts nginx on a free port (set in nginx_port), one request per connection; $1 is an extra
# directive for the http block (may be empty).
start_nginx() {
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
  $1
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
}

# wrk on URL $1 with extra header lines, one request per connection;
# prints "requests/s p50-ms p99-ms errors".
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

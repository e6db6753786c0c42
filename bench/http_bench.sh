#!/bin/bash
# Load test: wrk against a running Emberly (cached GET /api/status and a
# static file) and against nginx serving the same bytes, in one run on this
# machine; then the same Emberly load while a slow hub (5 s per command) is
# kept busy, to show that hub waits never hold up cached or static answers.
# Everything runs inside a private network namespace on loopback.
#   bash bench/http_bench.sh [seconds-per-run]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
secs=${1:-10}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  "$root/scripts/install-deps.sh" wrk nginx-light
  [[ -x "$build/emberly" && -x "$build/tools/simhub/simhub" ]] || "$root/scripts/build.sh" emberly simhub
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-bench.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; nginx -c "$work/nginx.conf" -s stop 2>/dev/null; rm -rf "$work"' EXIT

"$build/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4280 >"$work/sim.out" 2>&1 &
pids+=($!)
mkdir -p "$work/data"
# A long cache lifetime keeps the status fresh for the whole run.
printf '{"hubHost":"127.0.0.1","statusCacheMs":3600000,"historyPollMs":3600000}\n' >"$work/data/config.json"
NEOHUB_DATA="$work/data" "$build/emberly" -console -port 8484 >"$work/emberly.out" 2>&1 &
emberly=$!
pids+=($emberly)
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8484/ && break; sleep 0.1; done

static=/app.css
mkdir -p "$work/www/api"
curl -s "http://127.0.0.1:8484/api/status" >"$work/www/api/status"
curl -s "http://127.0.0.1:8484$static" >"$work/www$static"
size=$(stat -c %s "$work/www$static")
# The same compressed bytes Emberly sends, for nginx's gzip_static.
gz=(-H 'Accept-Encoding: gzip')
curl -s "${gz[@]}" "http://127.0.0.1:8484/api/status" >"$work/www/api/status.gz"
curl -s "${gz[@]}" "http://127.0.0.1:8484$static" >"$work/www$static.gz"
gzsize=$(stat -c %s "$work/www$static.gz")

cat >"$work/nginx.conf" <<NGINX
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  gzip_static on;
  server {
    listen 127.0.0.1:8485;
    root $work/www;
    location = /api/status { default_type application/json; }
    location / { default_type text/css; }
  }
}
NGINX
chmod -R a+rX "$work"  # nginx workers run as www-data
nginx -c "$work/nginx.conf"

# Processor time (user and system ticks) of the server answering: Emberly,
# or nginx's workers.
ticks() {
  local pids=$emberly u=0 k=0 a b
  [[ $1 == *:8485* ]] && pids=$(pgrep -f "nginx: worker")
  for p in $pids; do
    read -r a b < <(awk '{print $14, $15}' "/proc/$p/stat")
    u=$((u + a)) k=$((k + b))
  done
  echo "$u $k"
}

run() {  # name url [wrk flags] -> "requests/s p99 rate, server µs of processor per request"
  local u0 k0 u1 k1
  read -r u0 k0 < <(ticks "$2")
  wrk -t2 -c64 -d"${secs}s" --latency "${@:3}" "$2" >"$work/wrk.out" 2>&1
  read -r u1 k1 < <(ticks "$2")
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.out")
  rate=$(awk '/Transfer\/sec/ {print $2}' "$work/wrk.out")
  bad=$(awk '/Non-2xx/ {print $5}' "$work/wrk.out")
  n=$(awk '/requests in/ {print $1}' "$work/wrk.out")
  cpu=$(awk -v n="$n" -v u=$((u1 - u0)) -v k=$((k1 - k0)) -v hz="$(getconf CLK_TCK)" \
          'BEGIN { if (n > 0) printf "%.1f+%.1f", u * 1e6 / hz / n, k * 1e6 / hz / n }')
  printf '%-34s %12s req/s   p99 %-9s %10s/s   %s us/req%s\n' "$1" "$rps" "$p99" "$rate" \
    "$cpu" "${bad:+   NON-2XX: $bad}"
}

echo "static file: $static ($size bytes, $gzsize gzipped); $secs s per run, 64 connections, keep-alive"
echo "us/req: the server's processor time per request, user+system"
run "emberly  GET /api/status (cached)" http://127.0.0.1:8484/api/status
run "nginx    same bytes" http://127.0.0.1:8485/api/status
# The metrics are built from the same cached status: within 2x of it.
run "emberly  GET /metrics (cached status)" http://127.0.0.1:8484/metrics
run "emberly  GET $static" "http://127.0.0.1:8484$static"
run "nginx    same bytes" "http://127.0.0.1:8485$static"
run "emberly  /api/status, gzip" http://127.0.0.1:8484/api/status "${gz[@]}"
run "nginx    same bytes, gzip_static" http://127.0.0.1:8485/api/status "${gz[@]}"
run "emberly  $static, gzip" "http://127.0.0.1:8484$static" "${gz[@]}"
run "nginx    same bytes, gzip_static" "http://127.0.0.1:8485$static" "${gz[@]}"

# Now every hub command takes 5 s, and requests that need the hub keep it busy.
curl -s -X POST -d '{"delayMs":5000}' http://127.0.0.1:4280/faults >/dev/null
for i in 1 2 3 4; do
  (for _ in $(seq 40); do curl -s -o /dev/null -m 60 "http://127.0.0.1:8484/api/zone?name=Kitchen"; done) &
  pids+=($!)
done
sleep 1
run "emberly  status, hub busy (5 s)" http://127.0.0.1:8484/api/status
run "emberly  $static, hub busy (5 s)" "http://127.0.0.1:8484$static"
echo "emberly peak RSS: $(awk '/VmHWM/ {print $2, $3}' /proc/$emberly/status)"

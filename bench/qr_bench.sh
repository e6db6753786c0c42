#!/bin/bash
# Static answers while clients keep asking for QR images: wrk on a static
# file alone, then the same while 16 connections fetch /qr.png, once for
# the same text (the phone page's case: served from the cache) and once
# with a new text on every request (each one drawn on a worker thread).
# The static figures should barely move. Runs in a private network
# namespace on loopback.
#   bash bench/qr_bench.sh [seconds-per-run]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
secs=${1:-10}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  "$root/scripts/install-deps.sh" wrk
  [[ -x "$build/emberly" ]] || "$root/scripts/build.sh" emberly
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-qrbench.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

mkdir -p "$work/data"
# No hub: the search gives up quietly and nothing else competes for the CPU.
printf '{"hubHost":"127.0.0.1","hubPort":1,"historyPollMs":3600000}\n' >"$work/data/config.json"
NEOHUB_DATA="$work/data" "$build/emberly" -console -port 8484 >"$work/emberly.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8484/ && break; sleep 0.1; done

static=http://127.0.0.1:8484/app.css
qr='http://127.0.0.1:8484/qr.png?text=http%3A%2F%2F192.168.1.5%3A8484%2F'
# A new text on every request: nothing comes from the cache.
cat >"$work/fresh.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/qr.png?text=http%3A%2F%2F192.168.1.5%3A8484%2F" .. n)
end
LUA

static_run() {  # label -> "requests/s p50 p99"
  wrk -t1 -c8 -d"${secs}s" --latency "$static" >"$work/wrk.out" 2>&1
  printf '%-40s %10s req/s   p50 %-9s p99 %s\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' "$work/wrk.out")" \
    "$(awk '$1 == "50%" {print $2}' "$work/wrk.out")" \
    "$(awk '$1 == "99%" {print $2}' "$work/wrk.out")"
}
qr_load() {  # extra wrk arguments -> runs in the background for the static run
  wrk -t1 -c16 -d"$((secs + 2))s" "$@" >"$work/qr.out" 2>&1 &
  pids+=($!)
  sleep 1
}
qr_rate() { awk '/Requests\/sec/ {printf "%s req/s", $2} /Non-2xx/ {printf ", NON-2XX %s", $5}' "$work/qr.out"; }

echo "static file: $static; $secs s per run; static 8 connections, QR 16 connections"
static_run "static alone"
qr_load "$qr"
static_run "static, 16 clients on one QR text"
wait "${pids[-1]}"
echo "  (QR: $(qr_rate))"
qr_load -s "$work/fresh.lua" "$static"
static_run "static, 16 clients on new QR texts"
wait "${pids[-1]}"
echo "  (QR: $(qr_rate))"

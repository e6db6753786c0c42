#!/bin/bash
# How gently the dashboard treats the hub, against the simulated hub:
#  1. hub exchanges a minute with one dashboard open in headless Chromium at
#     the default settings, over MINUTES minutes (default 10; target <= 7);
#  2. with every reply delayed by 250 ms, how long a setTemp plus the
#     page's reload after it take, as the page sends them (target <= 0.8 s).
# Runs inside a private network namespace.
#   bash bench/gentle_bench.sh [minutes] [changes]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
minutes=${1:-10}
changes=${2:-20}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  for t in emberly tools/simhub/simhub; do
    [[ -x "$build/$t" ]] || { "$root/scripts/build.sh" emberly simhub; break; }
  done
  [[ -d $build/tests/browser/node_modules/playwright-core ]] ||
    EMBERLY_BUILD_DIR=$build bash "$root/tests/browser/run.sh" install
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-gentle.XXXXXX)
pids=()
stop_all() { kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; pids=(); }
trap 'stop_all; rm -rf "$work"' EXIT

start() {  # start SIMHUB-ARGS...: a simulated hub and a dashboard at the defaults
  rm -rf "$work/data" && mkdir -p "$work/data"
  printf '{"hubHost":"127.0.0.1"}\n' >"$work/data/config.json"
  "$build/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4280 "$@" \
    >"$work/sim.out" 2>&1 &
  pids+=($!)
  NEOHUB_DATA="$work/data" "$build/emberly" -console -port 8484 >"$work/emberly.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do curl -s -o /dev/null --max-time 1 http://127.0.0.1:8484/ && break; sleep 0.1; done
}
count() { curl -s http://127.0.0.1:4280/commands | grep -o '"text"' | wc -l; }

# 1. One dashboard open (0 minutes: left out).
if ((minutes > 0)); then
start
curl -s -o /dev/null --max-time 60 http://127.0.0.1:8484/api/status
sleep 2
curl -s -X DELETE http://127.0.0.1:4280/commands >/dev/null
PW_DIR=$build/tests/browser/node_modules MINUTES=$minutes node "$root/bench/gentle_page.mjs"
n=$(count)
rate=$(awk -v n="$n" -v m="$minutes" 'BEGIN { printf "%.1f", n / m }')
echo "one dashboard open for $minutes min at the defaults: $n hub exchanges, $rate a minute (target <= 7)"
curl -s http://127.0.0.1:4280/commands | grep -o '"text":"{\\"[A-Z_0-9]*' | cut -d'"' -f5 | tr -d '\\' |
  sort | uniq -c | sort -rn | sed 's/^/  /'
stop_all
fi

# 2. A change and the reload after it, at 250 ms a reply.
start -delay '*=250'
curl -s -o /dev/null --max-time 60 'http://127.0.0.1:8484/api/status?full'
zone=$(curl -s --max-time 60 http://127.0.0.1:8484/api/status | grep -o '"ZONE_NAME":"[^"]*"' | head -1 | cut -d'"' -f4)
times=()
for i in $(seq "$changes"); do
  temp=$((19 + i % 3))
  t0=$EPOCHREALTIME
  curl -s -o /dev/null -H 'Content-Type: application/json' -H 'Origin: http://127.0.0.1:8484' \
    --data "{\"action\":\"setTemp\",\"zones\":[\"$zone\"],\"temp\":$temp}" http://127.0.0.1:8484/api/action
  curl -s -o /dev/null 'http://127.0.0.1:8484/api/status?force=1'
  times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
  sleep 1
done
printf '%s\n' "${times[@]}" | sort -n | awk -v n="$changes" '
  { t[NR] = $1 }
  END { printf "setTemp plus reload at 250 ms a reply, %d times: median %.2f s, max %.2f s (target <= 0.8 s)\n",
        n, t[int((n + 1) / 2)], t[n] }'

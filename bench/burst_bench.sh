#!/bin/bash
# A flood of changes against a slow hub: 2,000 simultaneous setTemp requests
# while the simulated hub takes 2 s per reply. Each caller gives up after
# 20 s, as a browser tab that is closed would. Reports what was answered,
# refused (503) and dropped, how /api/status and /api/climate fared during
# the burst, and how many changes reached the hub after their callers were
# all gone (the target is 0). Runs inside a private network namespace.
#   bash bench/burst_bench.sh [requests] [give-up-seconds] [probe-seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
requests=${1:-2000}
giveup=${2:-20}
probe=${3:-90}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  for t in emberly tools/simhub/simhub bench/burst_client; do
    [[ -x "$build/$t" ]] || { "$root/scripts/build.sh" emberly simhub burst_client; break; }
  done
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
ulimit -n 20000 2>/dev/null || ulimit -n "$(ulimit -Hn)"
work=$(mktemp -d /tmp/emberly-burst.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

"$build/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4280 \
  -delay '*=2000' >"$work/sim.out" 2>&1 &
pids+=($!)
mkdir -p "$work/data"
printf '{"hubHost":"127.0.0.1","hubTimeoutMs":10000}\n' >"$work/data/config.json"
NEOHUB_DATA="$work/data" "$build/emberly" -console -port 8484 >"$work/emberly.out" 2>&1 &
pids+=($!)
for _ in $(seq 200); do curl -s -o /dev/null --max-time 1 http://127.0.0.1:8484/ && break; sleep 0.1; done
# Wait for the first status, so the burst meets a running dashboard.
curl -s -o /dev/null --max-time 60 http://127.0.0.1:8484/api/status
zone=$(curl -s --max-time 60 http://127.0.0.1:8484/api/status |
       grep -o '"ZONE_NAME":"[^"]*"' | head -1 | cut -d'"' -f4)
curl -s -X DELETE http://127.0.0.1:4280/commands >/dev/null
rss_before=$(awk '/VmRSS/{print $2}' "/proc/${pids[1]}/status")

line=$("$build/bench/burst_client" 8484 "$requests" "$giveup" "$probe" "$zone")
last=$(sed -n 's/.*last_give_up_ms=\([0-9]*\).*/\1/p' <<<"$line")
sleep 5  # anything still on its way reaches the hub now
late=$(curl -s http://127.0.0.1:4280/commands | grep -o '"at":[0-9]*,"text":"{\\"SET_TEMP' |
       sed 's/"at":\([0-9]*\),.*/\1/' | awk -v last="$last" '$1 > last' | wc -l)
sent=$(curl -s http://127.0.0.1:4280/commands | grep -o 'SET_TEMP' | wc -l)
metrics=$(curl -s http://127.0.0.1:8484/metrics)
dropped=$(awk '/^emberly_actions_dropped_total/{print $2}' <<<"$metrics")
refused=$(awk '/^emberly_actions_refused_total/{print $2}' <<<"$metrics")
hwm=$(awk '/VmHWM/{print $2}' "/proc/${pids[1]}/status")

echo "burst: $requests setTemp at once, hub 2 s per reply, callers give up after ${giveup} s"
echo "$line" | tr ' ' '\n' | grep -v last_give_up | sed 's/^/  /'
echo "  hub_received_set_temp=$sent"
echo "  lane_refused=$refused lane_dropped=$dropped"
echo "  changes_reaching_hub_after_all_callers_left=$late (target 0)"
echo "  rss_before_kb=$rss_before peak_rss_kb=$hwm"
grep -E "action: dropped" "$work/data/neohub.log" | sed 's/^/  log: /' || true

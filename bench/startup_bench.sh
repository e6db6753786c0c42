#!/bin/bash
# Start-up figures of the release build: stripped size, time from launch to
# the dashboard port accepting connections, and resident memory once idle.
# Runs inside a private network namespace with the simulated hub.
#   bash bench/startup_bench.sh [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
runs=${1:-10}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  [[ -x "$build/emberly" && -x "$build/tools/simhub/simhub" ]] || "$root/scripts/build.sh" emberly simhub
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-start.XXXXXX)
"$build/tools/simhub/simhub" -listen 127.0.0.1:4242 >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; rm -rf "$work"' EXIT
printf '{"hubHost":"127.0.0.1"}\n' >"$work/config.json"

echo "binary: $(stat -c %s "$build/emberly") bytes ($(file -b "$build/emberly" | grep -o 'stripped\|not stripped'))"
total=0
for i in $(seq "$runs"); do
  start=$(date +%s%N)
  NEOHUB_DATA="$work" "$build/emberly" -console -port 8484 2>/dev/null &
  pid=$!
  until (exec 3<>/dev/tcp/127.0.0.1/8484) 2>/dev/null; do :; done
  end=$(date +%s%N)
  ms=$(( (end - start) / 1000 ))
  total=$((total + ms))
  if ((i == runs)); then
    sleep 5  # idle: first search, first poll and a few collector rounds done
    # File pages are mapped code and read-only data; anonymous ones are
    # heap, stacks and written data.
    echo "idle RSS after 5 s: $(awk '/VmRSS/ {r = $2 " " $3} /RssAnon/ {a = $2} /RssFile/ {f = $2}
      END {print r " (anonymous " a " kB, file " f " kB)"}' /proc/$pid/status)"
  fi
  kill -TERM $pid; wait $pid 2>/dev/null || true
done
echo "launch to port accepting: $((total / runs)) us on average over $runs runs"

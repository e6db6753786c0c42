#!/bin/bash
# Instructions Emberly spends per request, counted by callgrind: N requests
# of each kind (cached status and a static file, plain and gzip) over one
# kept-alive connection, in a private network namespace on loopback. Unlike
# a rate, the count hardly moves between runs or machines.
#   bash bench/http_instructions.sh [requests-per-kind]
# With a build that keeps its symbols, callgrind_annotate on the files left
# in the folder it names shows where they go.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
n=${1:-500}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  "$root/scripts/install-deps.sh" valgrind curl
  [[ -x "$build/emberly" && -x "$build/tools/simhub/simhub" ]] || "$root/scripts/build.sh" emberly simhub
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-instr.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

"$build/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4280 >"$work/sim.out" 2>&1 &
pids+=($!)
mkdir -p "$work/data"
printf '{"hubHost":"127.0.0.1","statusCacheMs":3600000,"historyPollMs":3600000}\n' >"$work/data/config.json"
# Counting starts switched off: start-up and the warm-up are left out.
NEOHUB_DATA="$work/data" valgrind --tool=callgrind --instr-atstart=no \
  --callgrind-out-file="$work/callgrind.%p" "$build/emberly" -console -port 8484 \
  >"$work/emberly.out" 2>&1 &
vg=$!
pids+=($vg)
for _ in $(seq 300); do curl -s -o /dev/null http://127.0.0.1:8484/api/status && break; sleep 0.2; done
for u in /api/status /app.css; do
  curl -s -o /dev/null "http://127.0.0.1:8484$u"
  curl -s -o /dev/null -H 'Accept-Encoding: gzip' "http://127.0.0.1:8484$u"
done

echo "instructions per request, $n requests of each kind over one connection"
for kind in status:/api/status: app.css:/app.css: gzip-status:/api/status:gzip gzip-app.css:/app.css:gzip; do
  IFS=: read -r name path enc <<<"$kind"
  for _ in $(seq "$n"); do printf 'url = "http://127.0.0.1:8484%s"\noutput = /dev/null\n' "$path"; done >"$work/urls"
  callgrind_control -i on "$vg" >/dev/null 2>&1
  curl -s ${enc:+-H "Accept-Encoding: $enc"} -K "$work/urls"
  callgrind_control -i off "$vg" >/dev/null 2>&1
  callgrind_control -d "$name" "$vg" >/dev/null 2>&1
  file=$(grep -l "^desc: Trigger: dump $name\$" "$work"/callgrind.*.* | head -1)
  awk -v n="$n" -v name="$name" '/^totals:/ {printf "  %-14s %8d\n", name, $2 / n}' "$file"
done
kill -INT "$vg"
wait "$vg" || true
echo "callgrind files: $work"

#!/bin/bash
# Runs the arm64 program under qemu-user against the simulated hub built for
# this machine, inside a network namespace made here: the dashboard page,
# the status API, one action reaching the hub, the host report naming arm64,
# an orderly stop. Prints the wall time of the whole run.
# Usage: arm64_integration.sh EMBERLY SIMHUB
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
exe=$(realpath "$1")
simhub=$(realpath "$2")
began=$(date +%s.%N)

ip link set lo up
mount -t tmpfs tmpfs /run

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

"$simhub" -listen 127.0.0.1:0 -control 127.0.0.1:0 -speed 0 > "$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "^control on" "$work/sim.out" && break; sleep 0.1; done
hubport=$(sed -n 's/^simhub listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
ctlport=$(sed -n 's/^control on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
[[ -n $hubport && -n $ctlport ]] || { echo "simhub did not start"; cat "$work/sim.out"; exit 1; }

data=$work/data
mkdir -p "$data"
port=18484
cat > "$data/config.json" <<JSON
{"hubHost": "127.0.0.1", "hubPort": $hubport, "listenPort": $port}
JSON

wait_http() {  # wait_http PORT SECONDS
  for _ in $(seq $(($2 * 10))); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/status" && return 0
    sleep 0.1
  done
  return 1
}

check "the program is built for arm64" grep -q "AArch64" <<<"$(readelf -h "$exe")"

start=$(date +%s.%N)
NEOHUB_DATA=$data qemu-aarch64 "$exe" -console > "$work/run.out" 2>&1 &
pids+=($!)
prog=$!
if ! wait_http $port 60; then
  echo "emberly did not answer under qemu"; cat "$work/run.out"; exit 1
fi
echo "start-up under qemu: $(echo "$(date +%s.%N) - $start" | bc) s"

page=$(curl -s "http://127.0.0.1:$port/")
check "dashboard page" grep -q "<html" <<<"$page"
status=$(curl -s "http://127.0.0.1:$port/api/status")
check "status from the hub" grep -q '"fetchedAt"' <<<"$status"
check "status names a zone" grep -q 'Kitchen' <<<"$status"
act=$(curl -s -X POST -H 'Content-Type: application/json' \
  -d '{"action":"setTemp","zones":["Kitchen"],"temp":21.5}' "http://127.0.0.1:$port/api/action")
check "action answered ok" grep -q '"ok":true' <<<"$act"
check "action reached the hub" grep -q 'SET_TEMP' <<<"$(curl -s "http://127.0.0.1:$ctlport/commands")"

host=$(curl -s "http://127.0.0.1:$port/api/host")
check "host report: arm64" grep -q '"architecture":"arm64"' <<<"$host"
check "host report: memory" grep -qE '"memoryTotal":[1-9]' <<<"$host"
check "host report: disk" grep -qE '"diskTotal":[1-9]' <<<"$host"
check "log written" grep -q "starting; data in $data" "$data/neohub.log"

kill -TERM $prog
for _ in $(seq 100); do kill -0 $prog 2>/dev/null || break; sleep 0.1; done
check "terminate stops the program" bash -c "! kill -0 $prog 2>/dev/null"
check "stopped is logged" bash -c "tail -1 '$data/neohub.log' | grep -q 'stopped$'"

echo "arm64 integration wall time under qemu: $(echo "$(date +%s.%N) - $began" | bc) s"
if ((failures)); then
  echo "--- program output"; cat "$work/run.out"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

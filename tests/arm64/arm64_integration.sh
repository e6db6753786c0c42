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

# shellcheck source=../support/integration.sh
source "$(dirname "$0")/../support/integration.sh"
start_simhub "$simhub"

data=$work/data
port=18484
hub_config "$data" $port

check "the program is built for arm64" grep -q "AArch64" <<<"$(readelf -h "$exe")"

start=$(date +%s.%N)
NEOHUB_DATA=$data qemu-aarch64 "$exe" -console > "$work/run.out" 2>&1 &
pids+=($!)
prog=$!
wait_program $port 60 "$work/run.out" "emberly under qemu"
echo "start-up under qemu: $(echo "$(date +%s.%N) - $start" | bc) s"

check_dashboard $port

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
finish "$work/run.out"

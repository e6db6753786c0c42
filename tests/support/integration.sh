# Shared steps of the shell-driven integration tests, sourced once the test
# runs inside a network and mount namespace of its own: loopback up, a
# private /run, a work folder removed at exit with every process started
# (listed in pids), named checks, the simulated hub and the dashboard wait.
# A test may define extra_cleanup, run at exit before the folder goes.

ip link set lo up
mount -t tmpfs tmpfs /run

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  if declare -F extra_cleanup >/dev/null; then extra_cleanup; fi
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# start_simhub SIMHUB [FLAG...]: starts it on free loopback ports; sets
# hubport, ctlport.
start_simhub() {
  "$1" -listen 127.0.0.1:0 -control 127.0.0.1:0 -speed 0 "${@:2}" > "$work/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q "^control on" "$work/sim.out" && break; sleep 0.1; done
  hubport=$(sed -n 's/^simhub listening on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
  ctlport=$(sed -n 's/^control on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out")
  [[ -n $hubport && -n $ctlport ]] || { echo "simhub did not start"; cat "$work/sim.out"; exit 1; }
}

# hub_config DIR PORT: a data folder DIR whose configuration points the
# program at the simulated hub (started by start_simhub) and serves PORT.
hub_config() {
  mkdir -p "$1"
  echo "{\"hubHost\": \"127.0.0.1\", \"hubPort\": $hubport, \"listenPort\": $2}" > "$1/config.json"
}

# wait_program PORT SECONDS OUTPUT WHAT: waits for the program started last
# to answer; on failure shows its OUTPUT and ends the test.
wait_program() {
  wait_http "$1" "$2" && return 0
  echo "$4 did not answer"
  cat "$3"
  exit 1
}

wait_http() {  # wait_http PORT SECONDS
  for _ in $(seq $(($2 * 10))); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/api/status" && return 0
    sleep 0.1
  done
  return 1
}

# check_dashboard PORT: the page, the hub's status, and an action that
# reaches the simulated hub (started by start_simhub).
check_dashboard() {
  check "dashboard page" grep -q "<html" <<<"$(curl -s "http://127.0.0.1:$1/")"
  local status
  status=$(curl -s "http://127.0.0.1:$1/api/status")
  check "status from the hub" grep -q '"fetchedAt"' <<<"$status"
  check "status names a zone" grep -q 'Kitchen' <<<"$status"
  check "action answered ok" grep -q '"ok":true' <<<"$(curl -s -X POST \
    -H 'Content-Type: application/json' \
    -d '{"action":"setTemp","zones":["Kitchen"],"temp":21.5}' "http://127.0.0.1:$1/api/action")"
  check "action reached the hub" grep -q 'SET_TEMP' \
    <<<"$(curl -s "http://127.0.0.1:$ctlport/commands")"
}

# finish FILE...: the summary; on failure the files are shown first.
finish() {
  if ((failures)); then
    for f in "$@"; do echo "--- $f"; cat "$f" 2>&1; done
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

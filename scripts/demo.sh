#!/bin/bash
# Runs Emberly on the simulated hub. Both run inside a private network
# namespace (so hub searches never touch the real network); socat carries
# port 8484 of this machine into it through a Unix socket, which both sides
# of the namespace can reach. Ctrl-C stops everything.
#
#   --check   start, fetch the page and /api/status through the printed
#             port, stop, and exit 0 only when both answered.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
port=${EMBERLY_DEMO_PORT:-8484}
check=false
[[ ${1:-} == --check ]] && check=true

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" emberly simhub

data=$(mktemp -d /tmp/emberly-demo.XXXXXX)
sock="$data/dashboard.sock"
printf '{\n  "hubHost": "127.0.0.1",\n  "hubPort": 4242\n}\n' > "$data/config.json"

# Inside the namespace: the hub, the dashboard, and the socket's far end.
unshare --net -- bash -c '
  ip link set lo up
  "$1/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4280 > "$2/simhub.out" 2>&1 &
  echo $! > "$2/pids"
  # The hub first, as at home: the dashboard finds it at once.
  for _ in $(seq 50); do grep -q "listening on" "$2/simhub.out" && break; sleep 0.1; done
  socat UNIX-LISTEN:"$3",fork TCP:127.0.0.1:8484 2> "$2/socat-inner.out" &
  echo $! >> "$2/pids"
  NEOHUB_DATA="$2" exec "$1/emberly" -console -port 8484
' demo "$build" "$data" "$sock" &
ns=$!
fwd=

cleanup() {
  trap - EXIT INT TERM
  [[ -n $fwd ]] && kill "$fwd" 2>/dev/null
  # The namespace's shell became emberly (exec); its helpers are listed.
  kill "$ns" 2>/dev/null
  wait "$ns" 2>/dev/null
  [[ -f $data/pids ]] && kill $(cat "$data/pids") 2>/dev/null
  wait 2>/dev/null
  return 0
}
trap cleanup EXIT
trap 'exit 130' INT TERM

socat TCP-LISTEN:"$port",fork,reuseaddr UNIX-CONNECT:"$sock" 2> "$data/socat-outer.out" &
fwd=$!

# Ready means the page answers through the forwarded port, not just that
# something listens.
ready=false
for _ in $(seq 1 100); do
  if curl -fsS -o /dev/null --max-time 2 "http://127.0.0.1:$port/" 2>/dev/null; then
    ready=true
    break
  fi
  kill -0 "$ns" 2>/dev/null || break
  sleep 0.2
done
if ! $ready; then
  echo "the dashboard did not come up; see $data (neohub.log, socat-*.out)" >&2
  exit 1
fi

echo "Emberly dashboard: http://localhost:$port/  (data in $data; Ctrl-C stops)"

if $check; then
  ok=true
  # Whole bodies first: grep -q stops reading early, which fails curl's write.
  page=$(curl -fsS --max-time 10 "http://127.0.0.1:$port/") || ok=false
  status=$(curl -fsS --max-time 20 "http://127.0.0.1:$port/api/status") || ok=false
  grep -q '<html' <<<"$page" || ok=false
  grep -q '"live"' <<<"$status" || ok=false
  $ok && echo "demo check: page and status answered" || echo "demo check: FAILED" >&2
  $ok
  exit
fi
wait "$ns"

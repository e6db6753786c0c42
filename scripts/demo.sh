#!/bin/bash
# Runs Emberly on the simulated hub. Both run inside a private network
# namespace (so hub searches never touch the real network); socat forwards
# port 8484 of this machine into it. Ctrl-C stops everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
port=${EMBERLY_DEMO_PORT:-8484}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" emberly simhub

data=$(mktemp -d /tmp/emberly-demo.XXXXXX)
printf '{\n  "hubHost": "127.0.0.1",\n  "hubPort": 4242\n}\n' > "$data/config.json"

unshare --net -- bash -c '
  ip link set lo up
  "$1/tools/simhub/simhub" -listen 127.0.0.1:4242 -control 127.0.0.1:4243 > "$2/simhub.out" 2>&1 &
  sleep 0.3
  NEOHUB_DATA="$2" exec "$1/emberly" -console -port 8484
' demo "$build" "$data" &
ns=$!

cleanup() {
  kill "$fwd" "$ns" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

socat TCP-LISTEN:"$port",fork,reuseaddr \
  SYSTEM:"nsenter --net=/proc/$ns/ns/net socat STDIO TCP:127.0.0.1:8484" &
fwd=$!

sleep 1
echo "Emberly dashboard: http://localhost:$port/  (data in $data; Ctrl-C stops)"
wait "$ns"

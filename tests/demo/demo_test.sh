#!/bin/bash
# Runs the README's first command as a newcomer would and uses the dashboard
# through the address it prints: the page, the status, then Ctrl-C, after
# which nothing it started may be left running.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
export EMBERLY_BUILD_DIR=${EMBERLY_BUILD_DIR:?}
export EMBERLY_DEMO_PORT=${EMBERLY_DEMO_PORT:-18484}
out=$(mktemp)
trap 'rm -f "$out"' EXIT

fail() {
  echo "FAIL: $*"
  echo "--- demo output"; cat "$out"
  exit 1
}

# Its own process group, so the Ctrl-C below reaches the script and its
# children as the terminal's would.
setsid bash "$root/scripts/demo.sh" > "$out" 2>&1 &
demo=$!

url=
for _ in $(seq 1 300); do
  url=$(grep -o 'http://localhost:[0-9]*/' "$out" | head -1)
  [[ -n $url ]] && break
  kill -0 "$demo" 2>/dev/null || fail "the demo ended before printing its address"
  sleep 0.2
done
[[ -n $url ]] || fail "no address printed within 60 s"
[[ $url == "http://localhost:$EMBERLY_DEMO_PORT/" ]] || fail "printed $url"
data=$(grep -o 'data in [^;]*' "$out" | head -1 | cut -d' ' -f3)

page=$(curl -fsS --max-time 10 "$url") || fail "the page did not load through $url"
grep -q '<title>' <<<"$page" || fail "the page has no title"
status=$(curl -fsS --max-time 20 "${url}api/status") || fail "/api/status did not answer"
grep -q '"live"' <<<"$status" || fail "/api/status has no live data: ${status:0:200}"
# The demo's hub talks as real hubs do: the schedule format as a word.
grep -q '"FORMAT":"SEVEN"' <<<"$status" || fail "the demo's hub does not answer as a real one: ${status:0:200}"
# A second connection proves the forwarder serves more than one.
curl -fsS --max-time 10 -o /dev/null "${url}api/config" || fail "/api/config did not answer"

kill -INT -- "-$demo"
for _ in $(seq 1 50); do
  kill -0 "$demo" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$demo" 2>/dev/null && fail "the demo did not stop on Ctrl-C"
for pid in $(cat "$data/pids" 2>/dev/null) $(pgrep -f "$data"); do
  state=$(ps -o stat= -p "$pid" 2>/dev/null)
  [[ -n $state && $state != Z* ]] && fail "left running: $(ps -o args= -p "$pid")"
done
grep -q 'stopped' "$data/neohub.log" || fail "emberly did not log its orderly stop"
rm -rf "$data"
echo "demo: page and status answered through $url; Ctrl-C stopped everything"

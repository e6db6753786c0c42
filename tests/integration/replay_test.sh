#!/bin/bash
# A hub capture replayed: the simulated hub answers the reads of a committed
# capture as captured, and the dashboard's API shows exactly those replies.
# A capture taken through the replay holds the same replies again, so a
# capture of a user's hub is a fixture as it stands.
# Usage: replay_test.sh EMBERLY SIMHUB CAPTURE
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
emberly=$(realpath "$1")
simhub=$(realpath "$2")
capture=$(realpath "$3")
# shellcheck source=../support/integration.sh
source "$(dirname "$0")/../support/integration.sh"

start_simhub "$simhub" -replay "$capture"
port=18487
hub_config "$work/data" $port
NEOHUB_DATA=$work/data "$emberly" -console > "$work/emberly.out" 2>&1 &
pids+=($!)
wait_program $port 30 "$work/emberly.out" "emberly"

api() { curl -s --max-time 30 "http://127.0.0.1:$port$1"; }
# same KEY-TO-COMMAND... < BODY: each named member of the JSON body equals the
# capture's reply to that command.
same_py=$(cat <<'PY'
import json, sys
capture = json.load(open(sys.argv[1]))
replies = {json.dumps(json.loads(r["command"]), sort_keys=True): r["reply"] for r in capture["replies"]}
body = json.loads(sys.stdin.read())
bad = 0
for pair in sys.argv[2:]:
    key, command = pair.split("=", 1)
    want = json.loads(replies[json.dumps(json.loads(command), sort_keys=True)])
    got = body if key == "." else body.get(key)
    if got != want:
        print(f"{key}: got {json.dumps(got)[:200]}, captured {json.dumps(want)[:200]}")
        bad += 1
sys.exit(1 if bad else 0)
PY
)
same() { python3 -c "$same_py" "$capture" "$@"; }

zone="Living Room"
check "status: all eight as captured" same \
  'live={"GET_LIVE_DATA":0}' 'system={"GET_SYSTEM":0}' 'engineers={"GET_ENGINEERS":0}' \
  'profiles={"GET_PROFILES":0}' 'holiday={"GET_HOLIDAY":0}' 'firmware={"FIRMWARE":0}' \
  'zones={"GET_ZONES":0}' 'serials={"DEVICES_SN":0}' <<<"$(api '/api/status?full')"
check "zone details as captured" same \
  "profile0={\"GET_PROFILE_0\":\"$zone\"}" "timer0={\"GET_TIMER_0\":\"$zone\"}" \
  "comfort={\"READ_COMFORT_LEVELS\":[\"$zone\"]}" "roc={\"VIEW_ROC\":[\"$zone\"]}" \
  <<<"$(api "/api/zone?name=Living%20Room")"
check "temperature log as captured" same ".={\"GET_TEMPLOG\":[\"$zone\"]}" \
  <<<"$(api "/api/templog?name=Living%20Room")"
check "the hub is found by its captured firmware" grep -q '"firmware":"2134"' <<<"$(api /api/hub)"
check "a change is answered as the simulated hub does" grep -q '"ok":true' <<<"$(curl -s -X POST \
  -H 'Content-Type: application/json' \
  -d '{"action":"setTemp","zones":["Kitchen"],"temp":21.5}' "http://127.0.0.1:$port/api/action")"

api /api/capture > "$work/again.json"
check "a capture of the replay holds the captured replies" python3 - "$capture" "$work/again.json" <<'PY'
import json, sys
first, again = (json.load(open(p)) for p in sys.argv[1:3])
pairs = lambda c: [(r["command"], r["reply"]) for r in c["replies"]]
if pairs(first) != pairs(again):
    for a, b in zip(pairs(first), pairs(again)):
        if a != b: print("differs:", a[0], str(a[1])[:120], "|", str(b[1])[:120])
    sys.exit(1)
PY

finish "$work/emberly.out" "$work/sim.out"

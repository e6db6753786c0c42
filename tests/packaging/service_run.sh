#!/bin/bash
# Runs the program the way the service file starts it, with systemd's two
# hand-overs faked: NOTIFY_SOCKET (a datagram socket read by socat) and
# JOURNAL_STREAM (naming the file its stderr goes to). Checks that READY=1
# comes once the dashboard answers, that the lines on stderr carry no time
# of their own while neohub.log's do, and that a terminate signal sends
# STOPPING=1 and ends it.
# Usage: service_run.sh PROGRAM
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
program=$(realpath "$1")
# shellcheck source=../support/integration.sh
source "$(dirname "$0")/../support/integration.sh"

socat -u UNIX-RECV:"$work/notify" OPEN:"$work/notified",creat,append &
pids+=($!)
for _ in $(seq 50); do [[ -S $work/notify ]] && break; sleep 0.1; done
mkdir "$work/data"
port=18486
echo "{\"hubHost\": \"127.0.0.1\", \"hubPort\": 1, \"listenPort\": $port}" > "$work/data/config.json"
: > "$work/journal"
stream=$(stat -c '%d:%i' "$work/journal")

NOTIFY_SOCKET=$work/notify JOURNAL_STREAM=$stream NEOHUB_DATA=$work/data \
  "$program" -console 2>> "$work/journal" &
pids+=($!)
prog=$!
for _ in $(seq 100); do grep -q "READY=1" "$work/notified" 2>/dev/null && break; sleep 0.1; done
check "READY=1 sent" grep -q "READY=1" "$work/notified"
check "dashboard answers once ready" curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/"
stamped='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
check "journal lines carry no time" grep -qE "^Emberly [0-9.]+ starting; data in" "$work/journal"
check "no journal line is stamped" bash -c '! grep -qE "$1" "$2"' _ "$stamped" "$work/journal"
check "log file lines are stamped" grep -qE "${stamped}Emberly .* starting; data in" "$work/data/neohub.log"

kill -TERM $prog
for _ in $(seq 50); do kill -0 $prog 2>/dev/null || break; sleep 0.1; done
check "terminate ends it" bash -c "! kill -0 $prog 2>/dev/null"
check "STOPPING=1 sent" grep -q "STOPPING=1" "$work/notified"
check "stopped is the last journal line" bash -c "tail -1 '$work/journal' | grep -qx stopped"

finish "$work/journal" "$work/notified"

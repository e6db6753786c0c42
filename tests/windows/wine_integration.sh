#!/bin/bash
# Runs the Windows program under wine against the Linux simulated hub, all
# inside a network namespace made here (wine's server included, since it
# owns the program's sockets). Checks the dashboard and API, an action
# reaching the hub, the Windows host report, the data folder under wine's
# LOCALAPPDATA, the second-instance rule, and a non-ASCII data folder found
# by a sweep that then gets every file written.
# Usage: wine_integration.sh EMBERLY_EXE SIMHUB
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
exe=$(realpath "$1")
simhub=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../support/integration.sh
source "$here/../support/integration.sh"
extra_cleanup() { WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; }
# A LAN of our own for the sweep, reachable from nowhere else.
ip link add lan0 type veth peer name lan1
ip addr add 10.77.0.1/24 dev lan0
ip link set lan0 up
ip link set lan1 up

# shellcheck source=wine-prefix.sh
source "$here/wine-prefix.sh"
unset DISPLAY WAYLAND_DISPLAY  # console mode: no windows wanted

start_simhub "$simhub"

user=$(id -un)
local_app=$WINEPREFIX/drive_c/users/$user/AppData/Local
data=$local_app/neoHub
port=18484
hub_config "$data" $port

start=$(date +%s.%N)
"$wine" "$exe" -console > "$work/run1.out" 2>&1 &
pids+=($!)
first=$!
wait_program $port 60 "$work/run1.out" "emberly.exe"
echo "start-up under wine: $(echo "$(date +%s.%N) - $start" | bc) s"

check_dashboard $port

host=$(curl -s "http://127.0.0.1:$port/api/host")
echo "host report: $host" | cut -c1-600
check "host: OS name" grep -qE '"os":"[^"]+' <<<"$host"
check "host: processor" grep -qE '"processor":"[^"]+' <<<"$host"
check "host: memory" grep -qE '"memoryTotal":[1-9]' <<<"$host"
check "host: disk" grep -qE '"diskTotal":[1-9]' <<<"$host"
check "host: runtime names windows" grep -q 'windows/amd64' <<<"$host"
check "data folder under LOCALAPPDATA" grep -q 'AppData\\\\Local\\\\neoHub' <<<"$host"
check "log written" grep -q "starting; data in" "$data/neohub.log"

# Idle memory, as the system sees the process (wine's preloader included).
sleep 5
# The largest of the matching processes is the program (the others are
# wine's launcher).
rss=0
for p in $(pgrep -f "$(basename "$exe")"); do
  r=$(awk '/VmRSS/{print $2}' /proc/$p/status 2>/dev/null)
  ((${r:-0} > rss)) && rss=$r
done
echo "idle resident memory under wine: $rss kB (working set reported: $(
  grep -o '"memory":[0-9]*' <<<"$(curl -s "http://127.0.0.1:$port/api/host")" | cut -d: -f2) bytes)"

# A second instance on the same port opens the running dashboard and ends.
"$wine" "$exe" -console > "$work/run2.out" 2>&1
code=$?
check "second instance exits 0" test $code -eq 0
check "second instance logs why" grep -q "; opening the existing dashboard" "$data/neohub.log"
# Through rundll32 and winebrowser, each a wine process of its own.
for _ in $(seq 200); do [[ -s $work/opened ]] && break; sleep 0.1; done
check "second instance opens the dashboard" grep -q "http://localhost:$port/" "$work/opened"
check "first instance still serves" wait_http $port 5

# Ctrl-C reaches the console handler: an orderly stop.
kill -INT $first
for _ in $(seq 100); do kill -0 $first 2>/dev/null || break; sleep 0.1; done
check "interrupt stops the program" bash -c "! kill -0 $first 2>/dev/null"
check "stopped is logged" bash -c "tail -1 '$data/neohub.log' | grep -q 'stopped$'"

# A non-ASCII data folder, and a hub found by a sweep of the LAN: every file
# (log, history, the saved configuration) must appear in it.
"$simhub" -listen 10.77.0.1:4242 -speed 0 > "$work/sim2.out" 2>&1 &
pids+=($!)
uni='C:\users\Björk\Données'
unidir=$WINEPREFIX/drive_c/users/Björk/Données
NEOHUB_DATA=$uni "$wine" "$exe" -console -port 18485 > "$work/run3.out" 2>&1 &
pids+=($!)
third=$!
wait_http 18485 60
for _ in $(seq 120); do [[ -f $unidir/config.json && -f $unidir/history.jsonl ]] && break; sleep 0.5; done
check "non-ASCII folder: log" test -s "$unidir/neohub.log"
check "non-ASCII folder: history" test -s "$unidir/history.jsonl"
check "non-ASCII folder: config saved" grep -q '"hubHost": "10.77.0.1"' "$unidir/config.json"
kill -INT $third

if ((failures)); then
  echo "--- run1"; cat "$work/run1.out"; echo "--- run3"; cat "$work/run3.out"
  ls -la "$unidir" "$WINEPREFIX/drive_c/users" 2>&1
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

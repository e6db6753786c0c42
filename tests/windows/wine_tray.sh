#!/bin/bash
# The program in tray mode under wine on a virtual display, all inside a
# network namespace made here: the icon's hidden window appears, "Start with
# Windows" writes and removes the Run value (plain quoted path), the version
# resource reads back, an alert (the hub not answering) shows as a balloon
# whose click opens the dashboard, and the quit item's message ends the
# program in order.
# With EMBERLY_TRAY_SHOT=FILE a screenshot with the menu open is kept there.
# Usage: wine_tray.sh EMBERLY_EXE TRAY_PROBE_EXE
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
if [[ -z ${DISPLAY:-} ]]; then
  ip link set lo up
  mount -t tmpfs tmpfs /run
  # The server keeps its screen in a file there, for the screenshot.
  export EMBERLY_TRAY_FB=$(mktemp -d)
  exec xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $EMBERLY_TRAY_FB" "$0" --inside "$@"
fi
exe=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
app=
cleanup() {
  [[ -n $app ]] && kill "$app" 2>/dev/null
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work" "${EMBERLY_TRAY_FB:-}"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# shellcheck source=wine-prefix.sh
source "$here/wine-prefix.sh"

export NEOHUB_DATA=$work/data
mkdir -p "$NEOHUB_DATA"
# A configured hub that is not there: no sweep, the tray just shows it, and
# within a second it is an alert.
# A name to advertise: wine's dnsapi lacks the DNS-SD functions, so the
# program must say so once and run on.
echo '{"hubHost": "127.0.0.1", "hubPort": 1, "listenPort": 18490, "mdnsName": "kitchen",
  "historyPollMs": 200, "alerts": {"hubMinutes": 0.01}}' > "$NEOHUB_DATA/config.json"
export EMBERLY_TRAY_TRACE=$work/balloons

# The menu's items as the user sees them, top to bottom.
item_autostart=5
item_quit=6
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

"$wine" "$probe" version "$exe" > "$work/version.out" 2>&1
version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check "version resource: numbers" grep -q "FixedFileVersion=$version.0" "$work/version.out"
check "version resource: description" grep -q "FileDescription=Emberly dashboard" "$work/version.out"
check "version resource: product" grep -q "ProductName=Emberly" "$work/version.out"
check "version resource: version text" grep -q "ProductVersion=$version" "$work/version.out"
check "icon APP loads at 192 px" grep -q "APP icon 192px=yes" "$work/version.out"

# The manifest travels as text in the resources.
for want in 'name="neoHub" version="1.3.1.0"' '<description>Emberly dashboard</description>' \
  'level="asInvoker" uiAccess="false"' 'PerMonitorV2, System' '<longPathAware' \
  'Microsoft.Windows.Common-Controls" version="6.0.0.0"' '>UTF-8</activeCodePage>' \
  '8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a' '35138b9a-5d96-4fbd-8e2d-a2440225f93a'; do
  check "manifest: $want" grep -qaF "$want" "$exe"
done

start=$(date +%s.%N)
"$wine" "$exe" > "$work/app.out" 2>&1 &
app=$!
if ! "$wine" "$probe" wait 60 > "$work/wait.out" 2>&1; then
  cat "$work/wait.out" "$work/app.out" "$NEOHUB_DATA/neohub.log"; exit 1
fi
echo "start-up to tray under wine: $(echo "$(date +%s.%N) - $start" | bc) s"
check "tray mode writes no console output" test ! -s "$work/app.out"
check "dashboard serves in tray mode" \
  curl -s -o /dev/null --max-time 5 "http://127.0.0.1:18490/api/status"

# Without a desktop tray, wine draws each icon as a child window of a
# stand-in tray of its own, made when the first icon is added.
for _ in $(seq 50); do
  "$wine" "$probe" windows > "$work/windows.out" 2>&1
  grep -q "^  __winex11_tray_icon" "$work/windows.out" && break
  sleep 0.1
done
check "notification icon shown" grep -q "^  __winex11_tray_icon" "$work/windows.out"

# The alert's balloon, as the tray handed it to the system (wine's stand-in
# tray takes it but draws none, so the tray's trace file is what shows it).
for _ in $(seq 100); do
  grep -q '^balloon: Hub not answering since ' "$work/balloons" 2>/dev/null && break
  sleep 0.1
done
check "alert handed to the tray as a balloon" grep -q '^balloon: Hub not answering since [0-9][0-9]:[0-9][0-9]$' "$work/balloons"
check "one balloon per alert" test "$(grep -c '^balloon' "$work/balloons")" = 1
opened_before=$(cat "$work/opened" 2>/dev/null | wc -l)
"$wine" "$probe" balloon-click
for _ in $(seq 50); do
  (($(cat "$work/opened" 2>/dev/null | wc -l) > opened_before)) && break
  sleep 0.1
done
check "a click on the balloon opens the dashboard" \
  bash -c "tail -n +$((opened_before + 1)) '$work/opened' | grep -q 'http://localhost:18490/'"

# Explorer restarting: the icon must be there again afterwards.
"$wine" "$probe" taskbar-created
sleep 1
"$wine" "$probe" windows > "$work/windows2.out" 2>&1
check "icon back after TaskbarCreated" \
  test "$(grep -c "^  __winex11_tray_icon" "$work/windows2.out")" = 1

exe_win=$("$wine" winepath -w "$exe" 2>/dev/null | tr -d '\r')
"$wine" "$probe" click $item_autostart
for _ in $(seq 50); do
  "$wine" reg query "$run_key" /v neoHub > "$work/reg.out" 2>&1 && break
  sleep 0.1
done
echo "Run value: $(grep neoHub "$work/reg.out" | tr -d '\r')"
check "autostart on: plain quoted path" \
  grep -qF "REG_SZ    \"$exe_win\"" "$work/reg.out"
"$wine" "$probe" click $item_autostart
for _ in $(seq 50); do
  "$wine" reg query "$run_key" /v neoHub > "$work/reg.out" 2>&1 || break
  sleep 0.1
done
check "autostart off: value removed" bash -c "! '$wine' reg query '$run_key' /v neoHub >/dev/null 2>&1"

if [[ -n ${EMBERLY_TRAY_SHOT:-} ]]; then
  "$wine" "$probe" menu
  sleep 2
  /usr/bin/python3 "$here/xwd2png.py" "$EMBERLY_TRAY_FB/Xvfb_screen0" "$EMBERLY_TRAY_SHOT" &&
    echo "screenshot with the menu open: $EMBERLY_TRAY_SHOT"
  "$wine" "$probe" close-menu
fi

"$wine" "$probe" click $item_quit
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
check "quit item ends the program" bash -c "! kill -0 $app 2>/dev/null"
wait $app
code=$?
app=
check "exit status 0" test $code -eq 0
check "missing DNS-SD said once" \
  test "$(grep -c '^.\{20\}mdns: service advertising needs Windows 10 1809' "$NEOHUB_DATA/neohub.log")" = 1
check "stopped is the last log line" bash -c "tail -1 '$NEOHUB_DATA/neohub.log' | grep -q 'stopped$'"

# Signing out: the program has stopped in order by the time the system's
# end-of-session message returns.
"$wine" "$exe" > "$work/app2.out" 2>&1 &
app=$!
"$wine" "$probe" wait 60 > /dev/null 2>&1
lines=$(wc -l < "$NEOHUB_DATA/neohub.log")
check "end of session accepted" "$wine" "$probe" end-session
check "end of session: stopped logged before the answer" \
  bash -c "tail -n +$((lines + 1)) '$NEOHUB_DATA/neohub.log' | grep -q 'stopped$'"
for _ in $(seq 100); do kill -0 $app 2>/dev/null || break; sleep 0.1; done
check "end of session ends the program" bash -c "! kill -0 $app 2>/dev/null"
app=

if ((failures)); then
  echo "--- windows"; cat "$work/windows.out"; echo "--- log"; cat "$NEOHUB_DATA/neohub.log"
  echo "$failures check(s) failed"; exit 1
fi
echo "all tray checks passed"

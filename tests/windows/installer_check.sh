#!/bin/bash
# The per-user setup made by scripts/package-windows.sh, under wine on a
# virtual display inside a network namespace made here: its pages with their
# defaults (a second setup refused meanwhile, Finish opening the dashboard),
# a silent uninstall of the running program that keeps the data, a silent
# install (program, shortcut, uninstall entry, Run value, version
# resources), the installed program serving the dashboard on 8484, an
# upgrade over the running program (a setup one patch version up, made from
# this exe with bytes appended so the files differ), the refusal to replace
# a program that cannot be asked to quit or will not, and /DELETEDATA
# removing the data.
# With EMBERLY_INSTALLER_SHOT=FILE the setup's first page is kept there.
# Usage: installer_check.sh WINDOWS_BUILD_DIR TRAY_PROBE_EXE
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --net --mount -- "$0" --inside "$@"
fi
shift
if [[ -z ${DISPLAY:-} ]]; then
  ip link set lo up
  mount -t tmpfs tmpfs /run
  export EMBERLY_INSTALLER_FB=$(mktemp -d)
  exec xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $EMBERLY_INSTALLER_FB" "$0" --inside "$@"
fi
build=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work" "${EMBERLY_INSTALLER_FB:-}"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
now() { date +%s.%N; }
t0=$(now)
phase() { echo "--- $1 (at $(echo "$(now) - $t0" | bc) s)"; }
took() { echo "$1: $(echo "$(now) - $2" | bc) s"; }

version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
setup=$build/emberly-$version-windows-x64-setup.exe
rm -f "$setup"
if ! EMBERLY_WIN_BUILD_DIR=$build bash "$root/scripts/package-windows.sh" --no-build > "$work/package.out" 2>&1; then
  cat "$work/package.out"; echo "FAIL package-windows.sh"; exit 1
fi
[[ -f $setup ]] || { echo "FAIL no $setup"; exit 1; }
echo "setup: $(stat -c %s "$setup") bytes"
# The next version: the same program with bytes after its image, which
# Windows ignores, so that its replacing the old file shows.
next=${version%.*}.$((${version##*.} + 1))
cp "$build/emberly.exe" "$work/next.exe"
printf 'next build' >> "$work/next.exe"
makensis -V1 -DVERSION="$next" -DEXE="$work/next.exe" -DART="$root/tools/art/out" \
  -DOUTFILE="$work/next-setup.exe" "$root/packaging/windows/emberly.nsi" ||
  { echo "FAIL makensis for $next"; exit 1; }

phase "wine prefix"
# shellcheck source=wine-prefix.sh
source "$here/wine-prefix.sh"
user=$(id -un)
local_app=$WINEPREFIX/drive_c/users/$user/AppData/Local
dir=$local_app/Programs/Emberly
dir_win="C:\\users\\$user\\AppData\\Local\\Programs\\Emberly"
exe_win="$dir_win\\emberly.exe"
startmenu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Emberly.lnk"
uninst_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Emberly'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
# reg query answers with Windows line ends.
reg() { "$wine" reg query "$@" 2>/dev/null | tr -d '\r'; }
running() { kill -0 "$1" 2>/dev/null; }
# Linux process ids of programs running from the installed file.
installed_pids() { pgrep -f 'Programs.Emberly.emberly\.exe' | tr '\n' ' '; }
# The hub is not there: the status is an error, but one in JSON.
api_answers() { grep -q '^{' <<<"$(curl -s --max-time 2 http://127.0.0.1:8484/api/status)"; }

# The data folder of an earlier portable run: kept through all of it.
data=$local_app/neoHub
mkdir -p "$data"
echo '{"hubHost": "127.0.0.1", "hubPort": 1, "listenPort": 8484}' > "$data/config.json"
echo '{"t":"2026-01-01T00:00:00Z","marker":"kept"}' > "$data/history.jsonl"
cp "$data/config.json" "$work/config.before"
data_kept() { cmp -s "$data/config.json" "$work/config.before" && grep -q '"marker":"kept"' "$data/history.jsonl"; }

phase "setup pages"
# The setup's first page; a second setup meanwhile is refused.
"$wine" "$setup" > "$work/gui.out" 2>&1 &
gui=$!
for _ in $(seq 100); do
  "$wine" "$probe" windows > "$work/windows.out" 2>&1
  grep -q '^#32770' "$work/windows.out" && break
  sleep 0.2
done
check "setup shows its window" grep -q '^#32770' "$work/windows.out"
sleep 1
if [[ -n ${EMBERLY_INSTALLER_SHOT:-} ]]; then
  /usr/bin/python3 "$here/xwd2png.py" "$EMBERLY_INSTALLER_FB/Xvfb_screen0" "$EMBERLY_INSTALLER_SHOT" &&
    echo "the setup's first page: $EMBERLY_INSTALLER_SHOT"
fi
timeout 60 "$wine" "$setup" /S
code=$?
check "second setup while one is open: refused (exit 4)" test $code -eq 4
check "second setup installed nothing" test ! -e "$dir"

# Through the pages with their defaults, the dashboard opened at the end.
"$wine" "$probe" press 1
for _ in $(seq 150); do
  "$wine" "$probe" dialog 2>&1 | grep -q "Emberly is installed" && break
  sleep 0.2
done
check "setup: the finish page follows" bash -c "'$wine' '$probe' dialog 2>&1 | grep -q 'Open the dashboard now'"
"$wine" "$probe" press 1
for _ in $(seq 300); do grep -q "http://localhost:8484/" "$work/opened" 2>/dev/null && break; sleep 0.2; done
check "setup: Finish opens the dashboard" grep -q "http://localhost:8484/" "$work/opened"
for _ in $(seq 50); do running $gui || break; sleep 0.1; done
check "setup: ends after Finish" bash -c "! kill -0 $gui 2>/dev/null"
check "setup: the installed program runs" test -n "$(installed_pids)"
check "setup: it answers the dashboard" api_answers
check "setup: starts at sign-in by default" \
  grep -qF "neoHub    REG_SZ    \"$exe_win\"" <<<"$(reg "$run_key" /v neoHub)"
check "setup: no desktop shortcut unless asked" \
  test ! -e "$WINEPREFIX/drive_c/users/$user/Desktop/Emberly.lnk"

phase "uninstall"
# Uninstall while the program runs: the uninstaller copies itself away and
# runs from there, so wait for the folder to go.
start=$(now)
"$wine" "$dir_win\\uninstall.exe" /S
for _ in $(seq 300); do [[ -e $dir ]] || break; sleep 0.1; done
took "silent uninstall" "$start"
check "uninstall: the program has ended" test -z "$(installed_pids)"
check "uninstall: program folder removed" test ! -e "$dir"
check "uninstall: shortcut removed" test ! -e "$startmenu"
check "uninstall: entry removed" bash -c "! '$wine' reg query '$uninst_key' >/dev/null 2>&1"
check "uninstall: Run value removed" bash -c "! '$wine' reg query '$run_key' /v neoHub >/dev/null 2>&1"
check "uninstall: data kept" data_kept

phase "silent install"
start=$(now)
timeout 60 "$wine" "$setup" /S
code=$?
took "silent install" "$start"
check "silent install: exit 0" test $code -eq 0
check "program installed" cmp -s "$dir/emberly.exe" "$build/emberly.exe"
check "uninstaller installed" test -s "$dir/uninstall.exe"
check "Start menu shortcut" test -s "$startmenu"
reg "$uninst_key" > "$work/uninst.out"
for want in "DisplayName    REG_SZ    Emberly" "DisplayVersion    REG_SZ    $version" \
  "Publisher    REG_SZ    Emberly" "DisplayIcon    REG_SZ    $exe_win" \
  "InstallLocation    REG_SZ    $dir_win" "UninstallString    REG_SZ    \"$dir_win\\uninstall.exe\"" \
  "QuietUninstallString    REG_SZ    \"$dir_win\\uninstall.exe\" /S"; do
  check "uninstall entry: ${want%%    *}" grep -qF "    $want" "$work/uninst.out"
done
check "uninstall entry: size in KiB" grep -qE "EstimatedSize    REG_DWORD    0x[0-9a-f]{4,}" "$work/uninst.out"
check "Run value: the installed program, quoted as the tray writes it" \
  grep -qF "neoHub    REG_SZ    \"$exe_win\"" <<<"$(reg "$run_key" /v neoHub)"
"$wine" "$probe" version "$dir/emberly.exe" 2>&1 | tr -d '\r' > "$work/version.out"
check "installed program's version resource" grep -qFx "ProductVersion=$version" "$work/version.out"
"$wine" "$probe" version "$setup" 2>&1 | tr -d '\r' > "$work/setup-version.out"
check "setup's version resource" grep -qFx "FixedFileVersion=$version.0" "$work/setup-version.out"

phase "start installed"
# Started from its new place, as the Run value starts it.
"$wine" "$exe_win" > "$work/app.out" 2>&1 &
app=$!
"$wine" "$probe" wait 60 > /dev/null 2>&1
check "installed program serves the dashboard on 8484" \
  grep -q "<html" <<<"$(curl -s --max-time 5 http://127.0.0.1:8484/)"
check "installed program answers the API" api_answers
check "it runs from the installed file" test -n "$(installed_pids)"

phase "upgrade"
# The next version over the running program.
stops=$(grep -c 'stopped$' "$data/neohub.log")
start=$(now)
timeout 60 "$wine" "$work/next-setup.exe" /S
code=$?
took "upgrade over the running program" "$start"
check "upgrade: exit 0" test $code -eq 0
check "upgrade: the old program has ended" bash -c "! kill -0 $app 2>/dev/null"
wait $app
check "upgrade: the old program stopped in order (exit 0)" test $? -eq 0
check "upgrade: the old program logged its orderly stop" \
  test "$(grep -c 'stopped$' "$data/neohub.log")" -gt "$stops"
check "upgrade: program replaced" cmp -s "$dir/emberly.exe" "$work/next.exe"
check "upgrade: no leftover files" test "$(ls "$dir" | tr '\n' ' ')" = "emberly.exe uninstall.exe "
check "upgrade: entry names the new version" \
  grep -qF "DisplayVersion    REG_SZ    $next" <<<"$(reg "$uninst_key")"
check "upgrade: Run value kept" \
  grep -qF "neoHub    REG_SZ    \"$exe_win\"" <<<"$(reg "$run_key" /v neoHub)"
check "upgrade: data and config untouched" data_kept
phase "restart"
# The setup starts again what it stopped.
for _ in $(seq 150); do api_answers && break; sleep 0.2; done
check "upgrade: the program it stopped runs again and serves" api_answers
check "upgrade: it runs from the installed file" test -n "$(installed_pids)"

phase "console refusal"
# A program that cannot be asked to quit (no tray window) is never half
# replaced: the setup refuses and the old file stays.
"$wine" "$probe" close-menu >/dev/null 2>&1
for p in $(installed_pids); do kill "$p"; done
sleep 1
"$wine" "$exe_win" -console -port 18484 > "$work/console.out" 2>&1 &
console=$!
for _ in $(seq 150); do curl -s -o /dev/null --max-time 2 http://127.0.0.1:18484/api/status && break; sleep 0.2; done
timeout 60 "$wine" "$setup" /S
code=$?
check "program without its window: setup refuses (exit 3)" test $code -eq 3
check "program without its window: the old file stays whole" cmp -s "$dir/emberly.exe" "$work/next.exe"
check "program without its window: no leftover files" \
  test "$(ls "$dir" | tr '\n' ' ')" = "emberly.exe uninstall.exe "
kill -INT $console
for _ in $(seq 100); do running $console || break; sleep 0.1; done

phase "no quit"
# A program that ignores the request to quit: after 10 s the setup gives up
# and leaves it as it was.
"$wine" "$probe" hold 40 > /dev/null 2>&1 &
holder=$!
"$wine" "$probe" wait 20 > /dev/null 2>&1
start=$(now)
timeout 60 "$wine" "$setup" /S
code=$?
waited=$(echo "$(now) - $start" | bc)
echo "setup gave up after $waited s"
check "program that will not quit: setup refuses (exit 3)" test $code -eq 3
check "program that will not quit: waited 10 s for it" \
  bash -c "(( \$(echo '$waited >= 10 && $waited < 30' | bc) ))"
check "program that will not quit: the old file stays whole" cmp -s "$dir/emberly.exe" "$work/next.exe"
check "program that will not quit: no leftover files" \
  test "$(ls "$dir" | tr '\n' ' ')" = "emberly.exe uninstall.exe "
kill $holder

phase "delete data"
# With the box that deletes the data ticked.
"$wine" "$dir_win\\uninstall.exe" /S /DELETEDATA
for _ in $(seq 300); do [[ -e $dir || -e $data ]] || break; sleep 0.1; done
check "uninstall /DELETEDATA: program folder removed" test ! -e "$dir"
check "uninstall /DELETEDATA: data folder removed" test ! -e "$data"

if ((failures)); then
  for f in package.out uninst.out version.out app.out console.out; do echo "--- $f"; cat "$work/$f" 2>&1; done
  echo "--- log"; cat "$data/neohub.log" 2>&1
  echo "$failures check(s) failed"; exit 1
fi
echo "all installer checks passed"

#!/bin/bash
# Builds the Windows program and packs the release:
# build-windows/emberly-<version>-windows-x64.zip with emberly.exe and README.txt.
# The same variables as build-windows.sh choose the build and prefix folders.
# With --no-build it packs the program already built there (the tests do, so
# that packing leaves their build as it is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_WIN_BUILD_DIR:-$root/build-windows}
"$root/scripts/install-deps.sh" zip
if [[ ${1:-} == --no-build ]]; then
  [[ -f $build/emberly.exe ]] || { echo "no $build/emberly.exe to pack" >&2; exit 1; }
else
  "$root/scripts/build-windows.sh" emberly
fi

# The project line is the one place the version is written.
version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "no version on the project line of CMakeLists.txt" >&2; exit 1; }
name=emberly-$version-windows-x64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

cp "$build/emberly.exe" "$stage/emberly.exe"
sed "s/@VERSION@/$version/g" > "$stage/README.txt" <<'TEXT'
Emberly @VERSION@ - a dashboard for the Heatmiser neoHub
=========================================================

Emberly shows and changes your neoHub's zones, schedules and settings in
your web browser, on this computer and on phones and tablets in your home.

Setup or zip?
- emberly-@VERSION@-windows-x64-setup.exe is the usual choice: it installs
  Emberly for you alone, without an administrator prompt, in
  %LOCALAPPDATA%\Programs\Emberly, with a Start menu entry and an entry
  under Settings > Apps > Installed apps that removes it. A newer setup
  replaces it in place and keeps your settings.
- This zip is the portable choice: one emberly.exe that runs from wherever
  you put it (a USB stick, a quick try) and installs nothing.
- Both use the same data folder (below): moving from this zip to the setup
  keeps your settings and history.

Running it
- Unpack emberly.exe anywhere you like and double-click it. It needs no
  administrator rights.
- It lives in the notification area (the flame icon near the clock).
  Click the icon to open the dashboard; right-click it for the menu.
- The dashboard is at http://localhost:8484/ . "Phone link" in the menu
  shows the address and a QR code for phones and tablets.
- "Quit Emberly" in the menu stops it.

Finding the hub
- Emberly searches your home network for the hub on its own and remembers
  where it found it. "Find hub again" in the menu searches once more.
- To point it at the hub yourself, set "hubHost" to the hub's address in
  config.json (see below), for example  "hubHost": "192.168.1.20" , and
  start Emberly again.

Starting with Windows
- Tick "Start with Windows" in the menu to have Emberly start when you
  sign in; untick it to stop that. It only sets the value "neoHub" under
  HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run .

Where its files live
- %LOCALAPPDATA%\neoHub : config.json (settings, edited by hand),
  neohub.log and neohub.old.log (the log), history.jsonl (the
  connectivity history). Set the environment variable NEOHUB_DATA to use
  another folder.
- Removing Emberly: untick "Start with Windows", quit it, then delete
  emberly.exe and that folder. (Installed by the setup: remove it under
  Installed apps; it keeps that folder unless you tick "Also delete my
  Emberly data".)

Command line
  emberly.exe -console      run in the terminal without a tray icon
  emberly.exe -port 9000    use another port for the dashboard
  emberly.exe -open         open the dashboard in the browser once it is up
TEXT
# Windows line breaks, so Notepad on older systems shows the lines.
sed -i 's/$/\r/' "$stage/README.txt"

zip_path=$build/$name.zip
rm -f "$zip_path"
(cd "$stage" && zip -q -X -9 "$zip_path" emberly.exe README.txt)
echo "$zip_path: $(stat -c %s "$zip_path") bytes (emberly.exe $(stat -c %s "$stage/emberly.exe") bytes)"

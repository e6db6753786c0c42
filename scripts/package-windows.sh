#!/bin/bash
# Builds the Windows program and packs both downloads into build-windows/:
# the portable zip (release-windows.sh) and the per-user setup
# emberly-<version>-windows-x64-setup.exe, made by nsis from
# packaging/windows/emberly.nsi. The same variables as build-windows.sh
# choose the build and prefix folders; --no-build packs the program already
# built there.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_WIN_BUILD_DIR:-$root/build-windows}
"$root/scripts/install-deps.sh" nsis
"$root/scripts/release-windows.sh" "$@"

version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
setup=$build/emberly-$version-windows-x64-setup.exe
# -V2: warnings and errors only.
makensis -V2 -DVERSION="$version" -DEXE="$(realpath "$build/emberly.exe")" \
  -DART="$root/tools/art/out" -DOUTFILE="$(realpath -m "$setup")" \
  "$root/packaging/windows/emberly.nsi"
echo "$setup: $(stat -c %s "$setup") bytes"

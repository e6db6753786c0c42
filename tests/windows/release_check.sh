#!/bin/bash
# Packs the release from this Windows build with scripts/release-windows.sh
# and checks what a user downloads: the zip holds exactly emberly.exe (the
# program built here) and README.txt, the README and the zip's name carry the
# version of the project line, and so does the exe's version resource, read
# back under wine the way Explorer reads it.
# Usage: release_check.sh WINDOWS_BUILD_DIR TRAY_PROBE_EXE
set -uo pipefail
build=$(realpath "$1")
probe=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

work=$(mktemp -d)
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL no version on the project line"; exit 1; }
zip=$build/emberly-$version-windows-x64.zip
rm -f "$zip"
if ! EMBERLY_WIN_BUILD_DIR=$build bash "$root/scripts/release-windows.sh" --no-build; then
  echo "FAIL release-windows.sh"; exit 1
fi
[[ -f $zip ]] || { echo "FAIL no $zip"; ls "$build"/*.zip 2>/dev/null; exit 1; }

python3 - "$zip" > "$work/names" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if z.testzip() is not None:
        sys.exit("damaged member")
    print("\n".join(sorted(z.namelist())))
PY
check "zip opens and its members read back whole" test $? -eq 0
check "zip holds emberly.exe and README.txt, nothing else" \
  test "$(tr '\n' ' ' < "$work/names")" = "README.txt emberly.exe "
mkdir -p "$work/unpacked"
python3 -m zipfile -e "$zip" "$work/unpacked"
check "emberly.exe is the program built here" cmp -s "$work/unpacked/emberly.exe" "$build/emberly.exe"
check "README names the version in its title" \
  grep -qF "Emberly $version - " "$work/unpacked/README.txt"
check "README has Windows line breaks" \
  test "$(grep -c $'\r$' "$work/unpacked/README.txt")" -eq "$(wc -l < "$work/unpacked/README.txt")"

# shellcheck source=wine-prefix.sh
source "$here/wine-prefix.sh"
# Into a file, not a pipe: wine's helper processes would hold a pipe open.
"$wine" "$probe" version "$work/unpacked/emberly.exe" > "$work/version.raw" 2>&1
# msvcrt writes text-mode line ends.
tr -d '\r' < "$work/version.raw" > "$work/version.out"
check "version resource: numbers" grep -qFx "FixedFileVersion=$version.0" "$work/version.out"
check "version resource: file version text" grep -qFx "FileVersion=$version" "$work/version.out"
check "version resource: product version text" grep -qFx "ProductVersion=$version" "$work/version.out"

if ((failures)); then
  echo "--- zip members"; cat "$work/names"
  echo "--- version resource"; cat "$work/version.out"
  exit 1
fi
echo "release $(basename "$zip") checked"

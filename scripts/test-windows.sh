#!/bin/bash
# Cross-builds the Windows program and its tests and runs them under wine
# inside a fresh network namespace: each unit test program once, then the
# program itself against the Linux simulated hub. Extra arguments go to ctest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_WIN_BUILD_DIR:-$root/build-windows}

EMBERLY_WIN_TESTS=1 "$root/scripts/build-windows.sh"

cd "$build"
# One booted wine prefix for the whole run, copied by every test; booting it
# is the slow part of the first wine start.
export EMBERLY_WINE_TEMPLATE=${EMBERLY_WINE_TEMPLATE:-$build/wine-template}
exec unshare --net --mount -- bash -c '
  ip link set lo up
  mount -t tmpfs tmpfs /run
  ctest --output-on-failure --timeout 900 -j2 "$@"
' ctest "$@"

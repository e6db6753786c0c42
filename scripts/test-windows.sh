#!/bin/bash
# Cross-builds the Windows program and its tests and runs them under wine
# inside a fresh network namespace: each unit test program once, then the
# program itself against the Linux simulated hub. Extra arguments go to ctest.
# With --no-build it only runs what is built (exit 77, "skipped", when
# nothing is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_WIN_BUILD_DIR:-$root/build-windows}

if [[ ${1:-} == --no-build ]]; then
  shift
  if [[ ! -f $build/CTestTestfile.cmake ]]; then
    echo "no Windows build in $build: skipped"
    exit 77
  fi
else
  EMBERLY_WIN_TESTS=1 "$root/scripts/build-windows.sh"
fi

cd "$build"
# One booted wine prefix for the whole run, copied by every test; booting it
# is the slow part of the first wine start.
export EMBERLY_WINE_TEMPLATE=${EMBERLY_WINE_TEMPLATE:-$build/wine-template}
emberly_ctest_isolated --output-on-failure --timeout 900 -j2 "$@"

#!/bin/bash
# Cross-builds the arm64 program and its tests and runs them under qemu-user
# inside a fresh network namespace: each unit test program once, then the
# program itself against the simulated hub built for this machine. Extra
# arguments go to ctest. With --no-build it only runs what is built (exit
# 77, "skipped", when nothing is).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_ARM64_BUILD_DIR:-$root/build-arm64}

if [[ ${1:-} == --no-build ]]; then
  shift
  if [[ ! -f $build/CTestTestfile.cmake ]] || ! grep -q "^EMBERLY_TESTS:BOOL=ON" "$build/CMakeCache.txt"; then
    echo "no arm64 test build in $build: skipped"
    exit 77
  fi
else
  EMBERLY_ARM64_TESTS=1 "$root/scripts/build-arm64.sh"
fi

cd "$build"
emberly_ctest_isolated --output-on-failure --timeout 900 -j2 "$@"

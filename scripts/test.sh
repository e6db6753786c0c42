#!/bin/bash
# Installs what is needed, builds, and runs every test. The tests run inside
# a fresh network namespace, so nothing they start can reach a real network.
# Besides the main build this builds the fuzzers (<build>/fuzz), the
# sanitizer trees (<build>-asan, <build>-tsan) and the Windows program with
# its tests (<build>-windows, run under wine), the arm64 program with its
# tests (<build>-arm64, run under qemu-user) and the two Debian packages
# first, so that the one test run below, with its one summary, also runs
# them. EMBERLY_SKIP_WINDOWS=1 leaves the Windows build out,
# EMBERLY_SKIP_ARM64=1 the arm64 one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
FUZZ_BUILD=$build/fuzz bash "$root/tests/fuzz/run.sh" 0
EMBERLY_ASAN_DIR=$build-asan "$root/scripts/sanitize.sh" build address
EMBERLY_TSAN_DIR=$build-tsan "$root/scripts/sanitize.sh" build thread
if [[ ${EMBERLY_SKIP_WINDOWS:-0} != 1 ]]; then
  EMBERLY_BUILD_DIR=$build EMBERLY_WIN_BUILD_DIR=$build-windows EMBERLY_WIN_TESTS=1 \
    "$root/scripts/build-windows.sh"
else
  rm -f "$build-windows/CTestTestfile.cmake"  # so its test is skipped
fi

# The Debian packages (checked by lintian and installed into a throwaway root
# by the tests below) and the arm64 build with its tests, run under qemu-user
# by the one test run; EMBERLY_SKIP_ARM64=1 leaves the arm64 part out.
if [[ ${EMBERLY_SKIP_ARM64:-0} != 1 ]]; then
  EMBERLY_BUILD_DIR=$build EMBERLY_ARM64_BUILD_DIR=$build-arm64 EMBERLY_ARM64_TESTS=1 \
    "$root/scripts/build-arm64.sh"
  EMBERLY_ARM64_BUILD_DIR=$build-arm64 "$root/scripts/package-deb.sh" arm64
else
  rm -f "$build-arm64/CTestTestfile.cmake" "$build-arm64"/emberly_*_arm64.deb
fi
EMBERLY_BUILD_DIR=$build "$root/scripts/package-deb.sh" amd64

cd "$build"
exec unshare --net --mount -- bash -c '
  ip link set lo up
  # A private /run lets tests start their own dbus and Avahi daemons.
  mount -t tmpfs tmpfs /run
  ctest --output-on-failure --timeout 600 -j2 "$@"
' ctest "$@"

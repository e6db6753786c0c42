#!/bin/bash
# Cross-builds the program for 64-bit Arm Linux (build-arm64/emberly) with
# Debian's cross compiler and :arm64 libraries, and with EMBERLY_ARM64_TESTS=1
# (or when the folder already builds them) the unit tests and the emulated
# integration test too, which also builds the simulated hub for this machine
# in build/. Installs what it needs and cross-builds googletest once into
# build-arm64-deps/. Extra arguments go to ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_ARM64_BUILD_DIR:-$root/build-arm64}
prefix=${EMBERLY_ARM64_PREFIX:-$root/build-arm64-deps}
tests=${EMBERLY_ARM64_TESTS:-}
if [[ -z $tests ]]; then
  # Keep what the folder was configured with (the package build after the tests).
  tests=0
  grep -qs "^EMBERLY_TESTS:BOOL=ON" "$build/CMakeCache.txt" && tests=1
fi
toolchain=$root/cmake/aarch64-linux-gnu.cmake

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
  apt-get update -qq
fi
"$root/scripts/install-deps.sh" crossbuild-essential-arm64 qemu-user \
  libavahi-client-dev:arm64 libqrcodegencpp-dev:arm64 libstdc++6:arm64

# googletest from Debian's source, built with the cross compiler.
if [[ $tests == 1 && ! -f $prefix/.complete-v1 ]]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  emberly_cross_gtest "$toolchain" "$prefix" "$work"
  touch "$prefix/.complete-v1"
fi

# The web-file embedding tool runs during the build, so it is a host program.
host_tool=$root/build/host/emberly_embed
emberly_host_tool "$host_tool"

emberly_cross_test_args "$tests"
source "$root/scripts/ccache-env.sh"
# No SQLite for arm64 is installed yet, so this build keeps no climate log.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${ccache_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DEMBERLY_ARM64_PREFIX="$prefix" \
  -DEMBERLY_EMBED_TOOL="$host_tool" "${test_args[@]}" -DEMBERLY_BENCH=OFF \
  -DEMBERLY_CHECK_TESTS=OFF \
  -DEMBERLY_CLIMATE_LOG=OFF >/dev/null
nice -n 10 ninja -C "$build" -j"${EMBERLY_JOBS:-2}" "$@"

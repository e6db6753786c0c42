#!/bin/bash
# Cross-builds the Windows program (build-windows/emberly.exe) and, with
# EMBERLY_WIN_TESTS=1, its unit tests and the wine integration test (which
# also builds the Linux simulated hub in build/). Installs the cross compiler and wine
# when missing and makes the dependency folder once (windows-prefix.sh).
# Extra arguments go to ninja.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_WIN_BUILD_DIR:-$root/build-windows}
prefix=${EMBERLY_WIN_PREFIX:-$root/build-windows-deps}
tests=${EMBERLY_WIN_TESTS:-0}

# tcl: SQLite's source tree makes its one-file amalgamation with tclsh.
packages=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 dpkg-dev tcl)
# The tray test runs the program on a virtual display; the release tests pack
# the zip and make the setup.
[[ $tests == 1 ]] && packages+=(xvfb xauth zip nsis)
"$root/scripts/install-deps.sh" "${packages[@]}"

"$root/scripts/windows-prefix.sh" "$prefix"

# The web-file embedding tool runs during the build, so it is a host program.
host_tool=$build/host/emberly_embed
emberly_host_tool "$host_tool"

emberly_cross_test_args "$tests"
source "$root/scripts/ccache-env.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${ccache_args[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DEMBERLY_WIN_PREFIX="$prefix" -DEMBERLY_EMBED_TOOL="$host_tool" \
  "${test_args[@]}" -DEMBERLY_BENCH=OFF >/dev/null
nice -n 10 ninja -C "$build" -j"${EMBERLY_JOBS:-2}" "$@"

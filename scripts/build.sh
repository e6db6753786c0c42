#!/bin/bash
# Configures and builds everything (programs, tests, benchmarks) in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
type=${EMBERLY_BUILD_TYPE:-Release}
source "$root/scripts/ccache-env.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "${ccache_args[@]}" >/dev/null
ninja -C "$build" "$@"

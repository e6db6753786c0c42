#!/bin/bash
# The quick loop: builds build/ (compiles cached by ccache) and runs the unit
# tests (ctest -L unit) inside a fresh network namespace. Arguments, when
# given, go to ctest in place of -L unit: -R '^HubSend', -L integration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
(($#)) || set -- -L '^unit$'
exec unshare --net --mount -- bash -c '
  ip link set lo up
  mount -t tmpfs tmpfs /run
  ctest --output-on-failure --timeout 600 -j2 "$@"
' ctest "$@"

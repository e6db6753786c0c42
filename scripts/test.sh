#!/bin/bash
# Installs what is needed, builds, and runs every test. The tests run inside
# a fresh network namespace, so nothing they start can reach a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cd "$build"
exec unshare --net --mount -- bash -c '
  ip link set lo up
  # A private /run lets tests start their own dbus and Avahi daemons.
  mount -t tmpfs tmpfs /run
  ctest --output-on-failure --timeout 600 -j2 "$@"
' ctest "$@"

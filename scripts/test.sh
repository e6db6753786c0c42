#!/bin/bash
# Installs what is needed, builds, and runs every test, then does the same
# for the Windows build under wine. The tests run inside a fresh network
# namespace, so nothing they start can reach a real network.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

status=0
(
  cd "$build"
  exec unshare --net --mount -- bash -c '
    ip link set lo up
    # A private /run lets tests start their own dbus and Avahi daemons.
    mount -t tmpfs tmpfs /run
    ctest --output-on-failure --timeout 600 -j2 "$@"
  ' ctest "$@"
) || status=$?

# The Windows program, cross-built, with its tests under wine (a few
# minutes more; left out with EMBERLY_SKIP_WINDOWS=1 or when ctest arguments
# pick Linux tests).
if [[ ${EMBERLY_SKIP_WINDOWS:-0} != 1 && $# -eq 0 ]]; then
  "$root/scripts/test-windows.sh" || status=$?
fi
exit $status

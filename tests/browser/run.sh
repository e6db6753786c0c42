#!/bin/bash
# The browser tests: headless Chromium drives the dashboard that emberly
# serves for a simulated hub, all on 127.0.0.1.
#
#   run.sh [FILE...] install playwright-core (from the npm cache in the build
#                    folder, so no network is needed), then run node --test
#                    on every *.test.js, or on the files named
#   run.sh install [STAMP]
#                    fill that cache and install (touching STAMP when done);
#                    the build does this while it can still reach the
#                    registry, and it never fails
#
# EMBERLY_BUILD_DIR names the build folder (emberly, tools/simhub/simhub).
# The tests start servers, so they run only inside a private network
# namespace whose only interface up is lo; anywhere else they are skipped.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${EMBERLY_BUILD_DIR:?set EMBERLY_BUILD_DIR to the build folder}
work=$build/tests/browser
cache=$build/npm-cache
SKIP=77
mkdir -p "$work"

install() {
  if cmp -s "$here/package-lock.json" "$work/node_modules/.emberly-lock"; then
    return 0
  fi
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --cache "$cache" "$@") || return 1
  cp "$here/package-lock.json" "$work/node_modules/.emberly-lock"
}

if [[ ${1:-} == install ]]; then
  if install --prefer-offline --fetch-retries=1 --fetch-timeout=30000 >"$work.npm.log" 2>&1; then
    [[ -n ${2:-} ]] && touch "$2"
  else
    echo "browser tests: npm ci failed (see $work.npm.log); they are skipped until a build can fill the npm cache"
  fi
  exit 0
fi

# The kernel's view of this namespace (sysfs may show another one's).
if command -v ip >/dev/null; then
  mapfile -t up < <(ip -o link show up | awk -F': ' '{ sub(/@.*/, "", $2); print $2 }')
else
  mapfile -t up < <(awk -F: 'NR > 2 { gsub(/ /, "", $1); print $1 }' /proc/net/dev)
fi
if [[ ${#up[@]} -ne 1 || ${up[0]} != lo ]]; then
  echo "browser tests skipped: they need a private network namespace with only lo up (up: ${up[*]:-none})"
  exit $SKIP
fi
for need in "$build/emberly" "$build/tools/simhub/simhub" /usr/bin/chromium; do
  if [[ ! -x $need ]]; then
    echo "browser tests skipped: $need is missing"
    exit $SKIP
  fi
done
if ! install --offline >"$work.npm.log" 2>&1; then
  echo "browser tests skipped: playwright-core is not in the npm cache (see $work.npm.log)"
  exit $SKIP
fi

mkdir -p "$build/screenshots"
cd "$here"
export NODE_PATH=$work/node_modules EMBERLY_BUILD_DIR=$build
if (($#)); then
  exec node --test --test-concurrency=1 "$@"
fi
exec node --test --test-concurrency=1 "$here"/*.test.js

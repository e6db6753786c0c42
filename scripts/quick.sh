#!/bin/bash
# The quick loop: builds build/ (compiles cached by ccache) and runs the unit
# tests (ctest -L unit) inside a fresh network namespace. Arguments, when
# given, go to ctest in place of -L unit: -R '^HubSend', -L integration.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_BUILD_DIR:-$root/build}
"$root/scripts/build.sh"
cd "$build"
(($#)) || set -- -L '^unit$'
emberly_ctest_isolated --output-on-failure --timeout 600 -j2 "$@"

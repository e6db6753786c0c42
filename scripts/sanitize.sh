#!/bin/bash
# Builds and runs the tests under the sanitizers:
#   address   every unit and integration test, AddressSanitizer + UBSan,
#             in build-asan/
#   thread    the concurrency-heavy tests (HTTP server, status cache, poller,
#             search loop, hub client, sweep, history, alerts and their
#             webhook), ThreadSanitizer, in build-tsan/
#
#   scripts/sanitize.sh build address|thread    # configure and build only
#   scripts/sanitize.sh run address|thread      # run (builds first if needed)
#
# Browser, demo and fuzz tests are left out: they drive external programs or
# have sanitizers of their own. Reports from any process a test starts (the
# programs the integration tests launch included) are written to
# <tree>/sanitizer-logs/, and any file there fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:?build or run}
kind=${2:?address or thread}

case $kind in
  address)
    dir=${EMBERLY_ASAN_DIR:-$root/build-asan}
    flags="-fsanitize=address,undefined -fno-sanitize-recover=all"
    # Every test binary; the integration tests pull in the programs.
    select_targets() { ninja -C "$dir" -t targets all |
                         grep -v '^cmake_' | sed -n 's/^\([A-Za-z0-9_]*_test\): phony$/\1/p'; }
    select_tests=(-E '^(browser|DemoScript)$')
    ;;
  thread)
    dir=${EMBERLY_TSAN_DIR:-$root/build-tsan}
    # Asio's fences are outside what the sanitizer models; its locks are not.
    flags="-fsanitize=thread -Wno-tsan"
    select_targets() { printf '%s\n' http_test server_server_test \
                         server_status_test server_poller_test \
                         server_history_endpoint_test search_test \
                         history_store_test app_integration_test hub_test \
                         discover_test base_test alerts_webhook_test \
                         alerts_integration_test; }
    # By gtest suite: the tests in the binaries above.
    select_tests=(-R '^(HttpTest|RoutingTest|RunTest|StatusTest|StatusNoHubTest|PollSampleTest|HistoryTest|SearchTest|SearchNetns|HistoryStore|AppTest|HubConcurrency|HubSend|Sweep|Find[A-Za-z]*|Limit|WakeupTest|WebhookTest|AlertsTest)\.')
    ;;
  *) echo "sanitize.sh: unknown kind $kind" >&2; exit 2 ;;
esac

build() {
  source "$root/scripts/ccache-env.sh"
  # -O1 keeps the runs quick while the reports still point at the right lines.
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
    -DEMBERLY_BENCH=OFF -DEMBERLY_CHECK_TESTS=OFF "${ccache_args[@]}" >/dev/null
  # shellcheck disable=SC2046
  nice -n 10 ninja -C "$dir" -j"${EMBERLY_JOBS:-2}" $(select_targets)
}

run() {
  logs=$dir/sanitizer-logs
  rm -rf "$logs"; mkdir -p "$logs"
  export ASAN_OPTIONS="log_path=$logs/asan:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
  export UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="log_path=$logs/tsan:halt_on_error=1:second_deadlock_stack=1"
  status=0
  (cd "$dir" && ctest --output-on-failure --timeout 600 -j"${EMBERLY_JOBS:-1}" \
     "${select_tests[@]}") || status=$?
  if compgen -G "$logs/*" >/dev/null; then
    for f in "$logs"/*; do echo "=== $f"; cat "$f"; done
    echo "sanitize.sh: $kind sanitizer reports above"
    status=1
  fi
  return $status
}

case $mode in
  build) build ;;
  run)   build
         run ;;
  *) echo "sanitize.sh: unknown mode $mode" >&2; exit 2 ;;
esac

#!/bin/bash
# Installs what is needed, builds, and runs every test. The tests run inside
# a fresh network namespace, so nothing they start can reach a real network.
# Besides the main build this builds the fuzzers (<build>/fuzz), the
# sanitizer trees (<build>-asan, <build>-tsan) and the Windows program with
# its tests (<build>-windows, run under wine), the arm64 program with its
# tests (<build>-arm64, run under qemu-user) and the two Debian packages
# first, so that the one test run below, with its one summary, also runs
# them. EMBERLY_SKIP_WINDOWS=1 leaves the Windows build out,
# EMBERLY_SKIP_ARM64=1 the arm64 one. Extra arguments go to ctest. After the
# summary a table says how long each stage took.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
build=${EMBERLY_BUILD_DIR:-$root/build}

# Wall time per stage, for the table at the end.
stage_names=()
stage_secs=()
now() { echo $((${EPOCHREALTIME/./} / 1000000)); }
mss() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
stage() {  # stage NAME COMMAND...
  local t0
  t0=$(now)
  "${@:2}"
  stage_names+=("$1")
  stage_secs+=($(($(now) - t0)))
  echo "=== $1: $(mss "${stage_secs[-1]}")"
}

stage deps "$root/scripts/install-deps.sh"
stage "build: native" "$root/scripts/build.sh"
stage "build: fuzz" env FUZZ_BUILD="$build/fuzz" bash "$root/tests/fuzz/run.sh" 0
stage "build: asan" env EMBERLY_ASAN_DIR="$build-asan" "$root/scripts/sanitize.sh" build address
stage "build: tsan" env EMBERLY_TSAN_DIR="$build-tsan" "$root/scripts/sanitize.sh" build thread
if [[ ${EMBERLY_SKIP_WINDOWS:-0} != 1 ]]; then
  stage "build: windows" env EMBERLY_BUILD_DIR="$build" EMBERLY_WIN_BUILD_DIR="$build-windows" \
    EMBERLY_WIN_TESTS=1 "$root/scripts/build-windows.sh"
else
  rm -f "$build-windows/CTestTestfile.cmake"  # so its test is skipped
fi

# The Debian packages (checked by lintian and installed into a throwaway root
# by the tests below) and the arm64 build with its tests, run under qemu-user
# by the one test run; EMBERLY_SKIP_ARM64=1 leaves the arm64 part out.
if [[ ${EMBERLY_SKIP_ARM64:-0} != 1 ]]; then
  stage "build: arm64" env EMBERLY_BUILD_DIR="$build" EMBERLY_ARM64_BUILD_DIR="$build-arm64" \
    EMBERLY_ARM64_TESTS=1 "$root/scripts/build-arm64.sh"
  stage "package: arm64" env EMBERLY_ARM64_BUILD_DIR="$build-arm64" \
    "$root/scripts/package-deb.sh" arm64
else
  rm -f "$build-arm64/CTestTestfile.cmake" "$build-arm64"/emberly_*_arm64.deb
fi
stage "package: amd64" env EMBERLY_BUILD_DIR="$build" "$root/scripts/package-deb.sh" amd64

# The test run's lines pass through unchanged; each is also kept with the
# time it arrived, which dates every test's start and end for the table.
cd "$build"
stamps=$build/Testing/line-times.txt
mkdir -p "$build/Testing"
: > "$stamps"
t0=$(now)
set +e
emberly_ctest_isolated --output-on-failure --timeout 600 -j2 "$@" 2>&1 | while IFS= read -r line || [[ -n $line ]]; do
  printf '%s\n' "$line"
  printf '%s %s\n' "$EPOCHREALTIME" "$line" >> "$stamps"
done
status=${PIPESTATUS[0]}
set -e
tests_secs=$(($(now) - t0))

# Each label's tests, as "label name" lines.
members=$build/Testing/label-members.txt
: > "$members"
for label in unit integration browser sanitize fuzz windows arm64 package; do
  ctest -N -L "^$label\$" 2>/dev/null |
    sed -n "s/^ *Test *#[0-9]*: \\(.*\\)$/$label \\1/p" >> "$members"
done

echo
echo "Wall time per stage (m:ss):"
for i in "${!stage_names[@]}"; do
  printf '  %-24s %s\n' "${stage_names[$i]}" "$(mss "${stage_secs[$i]}")"
done
printf '  %-24s %s\n' "tests (one ctest -j2)" "$(mss "$tests_secs")"
echo "Test groups within that run (they overlap): first start to last end,"
echo "and the sum of their tests' own times:"
awk '
  function mss(s) { s = int(s + 0.5); return sprintf("%d:%02d", int(s / 60), s % 60) }
  FNR == NR {
    if (!($1 in rank)) { rank[$1] = ++labels; names[labels] = $1 }
    want[$2] = want[$2] " " $1
    next
  }
  # The first of each: a failed nested run (sanitizer, wine, qemu) prints
  # lines of its own, with the same test names, after these.
  $2 == "Start" && $3 ~ /^[0-9]+:$/ { if (!($4 in start)) start[$4] = $1; next }
  $3 == "Test" && $2 ~ /^[0-9]+\/[0-9]+$/ { if (!($5 in end)) end[$5] = $1 }
  END {
    for (t in want) {
      if (!(t in start) || !(t in end)) continue
      n = split(want[t], ls, " ")
      for (i = 1; i <= n; i++) {
        l = ls[i]
        if (!(l in first) || start[t] < first[l]) first[l] = start[t]
        if (!(l in last) || end[t] > last[l]) last[l] = end[t]
        busy[l] += end[t] - start[t]; count[l]++
      }
    }
    for (k = 1; k <= labels; k++) {
      l = names[k]
      if (count[l])
        printf "  %-24s %s  (sum %s, %d tests)\n", l, mss(last[l] - first[l]), mss(busy[l]), count[l]
    }
  }' "$members" "$stamps"
# The run ends with ctest's own summary, as readers of the log expect.
echo
cut -d' ' -f2- "$stamps" | grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' | tail -n 1
cut -d' ' -f2- "$stamps" | grep -E '^Total Test time' | tail -n 1
exit "$status"

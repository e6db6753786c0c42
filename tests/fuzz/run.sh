#!/usr/bin/env bash
# Builds the action-endpoint fuzzer with clang and libFuzzer (address and
# undefined-behaviour sanitizers) and runs it.
#
#   tests/fuzz/run.sh [SECONDS]    # default 30; 0 builds only
#
# Needs clang 16 or newer with its runtime (Debian: clang-16 libclang-rt-16-dev):
# clang 14 cannot compile std::expected. Clang up to 18 still announces
# concepts as C++20-incomplete, which hides <expected> in libstdc++; the
# define below opens it, and clang 16 compiles it correctly.
# Output goes to build-fuzz/ (FUZZ_BUILD overrides); new inputs the fuzzer
# finds collect in build-fuzz/corpus, the committed seeds stay as they are.
set -euo pipefail

seconds=${1:-30}
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}

cxx=${FUZZ_CXX:-}
if [[ -z $cxx ]]; then
  for v in 19 18 17 16; do
    if command -v clang++-$v >/dev/null; then cxx=clang++-$v; break; fi
  done
fi
if [[ -z $cxx ]]; then
  echo "run.sh: needs clang++ 16 or newer (apt-get install clang-16 libclang-rt-16-dev)" >&2
  exit 2
fi

flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer
       -Wall -Wextra -Wno-macro-redefined -Wno-builtin-macro-redefined
       -D__cpp_concepts=202002L -DBOOST_ASIO_NO_DEPRECATED
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/src")

sources=(
  src/base/strings.cc src/base/clock.cc src/base/log.cc
  src/json/json.cc
  src/platform/linux/platform_linux.cc
  src/hub/hub.cc src/hub/exchange.cc
  src/server/actions.cc src/server/actions_zone.cc src/server/actions_hub.cc src/server/guard.cc
  tests/fuzz/action_fuzz.cc
)

mkdir -p "$out/obj" "$out/corpus"
objects=()
pids=()
for src in "${sources[@]}"; do
  obj=$out/obj/$(echo "$src" | tr / _).o
  objects+=("$obj")
  dep=${obj%.o}.d
  stale=1
  if [[ -f $obj && -f $dep ]]; then
    stale=0
    # The dependency file lists the source and every header it read.
    for f in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
      if [[ $f -nt $obj ]]; then stale=1; break; fi
    done
  fi
  if ((stale)); then
    echo "compiling $src"
    "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -MMD -MF "$dep" \
      -c "$root/$src" -o "$obj" &
    pids+=($!)
    # Two at a time: the machine is shared.
    if ((${#pids[@]} >= 2)); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
  fi
done
for p in "${pids[@]}"; do wait "$p"; done

"$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" -lpthread -o "$out/action_fuzz"
echo "built $out/action_fuzz"
((seconds > 0)) || exit 0

cd "$out"
exec ./action_fuzz -max_total_time="$seconds" -timeout=10 -max_len=4096 \
  -print_final_stats=1 -dict="$root/tests/fuzz/action.dict" \
  corpus "$root/tests/fuzz/corpus"

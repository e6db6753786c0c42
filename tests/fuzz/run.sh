#!/usr/bin/env bash
# Builds the fuzzers with clang and libFuzzer (address and undefined-behaviour
# sanitizers) in one build folder and runs them in turn.
#
#   tests/fuzz/run.sh [SECONDS] [NAME...]   # default 30 s each, every fuzzer;
#                                           # 0 builds only
# Fuzzers: action, http, history, config, status (tests/fuzz/NAME_fuzz.cc).
#
# Needs clang 16 or newer with its runtime (Debian: clang-16 libclang-rt-16-dev):
# clang 14 cannot compile std::expected. Clang up to 18 still announces
# concepts as C++20-incomplete, which hides <expected> in libstdc++; the
# define below opens it, and clang 16 compiles it correctly.
# Output goes to build-fuzz/ (FUZZ_BUILD overrides); every source is compiled
# once there and shared by the fuzzers. New inputs a fuzzer finds collect in
# build-fuzz/corpus/NAME, the committed seeds in tests/fuzz/corpus/NAME stay
# as they are; a crash leaves build-fuzz/NAME-crash-*.
set -euo pipefail

seconds=${1:-30}
shift || true
root=$(cd "$(dirname "$0")/../.." && pwd)
out=${FUZZ_BUILD:-$root/build-fuzz}

all=(action http history config status)
names=("$@")
((${#names[@]})) || names=("${all[@]}")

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
source "$root/scripts/ccache-env.sh"
launch=()
((${#ccache_args[@]})) && launch=(ccache)

flags=(-std=c++2b -g -O1 -fno-omit-frame-pointer
       -Wall -Wextra -Wno-macro-redefined -Wno-builtin-macro-redefined
       -D__cpp_concepts=202002L -DBOOST_ASIO_NO_DEPRECATED
       -DBOOST_ASIO_DISABLE_BOOST_COROUTINE
       -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$root/src")

base="src/base/strings.cc src/base/clock.cc src/base/log.cc src/base/socket_error.cc
      src/json/json.cc
      src/platform/path.cc src/platform/linux/platform_linux.cc
      src/platform/linux/hostinfo_linux.cc"
hub="src/hub/hub.cc src/hub/exchange.cc"
actions="src/server/actions.cc src/server/actions_common.cc src/server/actions_zone.cc src/server/actions_hub.cc
         src/server/guard.cc"
history="src/history/codec.cc src/history/store.cc"
# Every server source (listed, so a new one is never missed), and the climate
# log's stand-in that needs no SQLite.
server="$hub $history $(cd "$root" && echo src/server/*.cc)
        src/alerts/engine.cc src/alerts/store.cc
        src/climate/none.cc src/climate/decode.cc src/climate/localtime.cc
        tests/fuzz/embedded_files.cc"

declare -A sources=(
  [action]="$base $hub $actions"
  [http]="$base $server"
  [history]="$base $history"
  [config]="$base src/config/config.cc"
  [status]="$base $server"
)
declare -A libs=([http]="-lqrcodegencpp" [status]="-lqrcodegencpp")

for name in "${names[@]}"; do
  if [[ -z ${sources[$name]:-} ]]; then
    echo "run.sh: no fuzzer named $name (have: ${all[*]})" >&2
    exit 2
  fi
done

mkdir -p "$out/obj"
# Several runs may start at once (one test per fuzzer): one builds at a time.
exec 9>"$out/.lock"
flock 9

object() { echo "$out/obj/$(echo "$1" | tr / _).o"; }

# Compiles src unless its object is newer than it and every header it read.
pids=()
compile() {
  local src=$1 obj dep f stale=1
  obj=$(object "$src")
  dep=${obj%.o}.d
  if [[ -f $obj && -f $dep ]]; then
    stale=0
    for f in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
      if [[ $f -nt $obj ]]; then stale=1; break; fi
    done
  fi
  ((stale)) || return 0
  echo "compiling $src"
  "${launch[@]}" "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -MMD -MF "$dep" \
    -c "$root/$src" -o "$obj" &
  pids+=($!)
  # Two at a time: the machine is shared.
  if ((${#pids[@]} >= 2)); then wait "${pids[0]}"; pids=("${pids[@]:1}"); fi
}

declare -A seen=()
for name in "${names[@]}"; do
  for src in ${sources[$name]} tests/fuzz/${name}_fuzz.cc; do
    [[ -n ${seen[$src]:-} ]] && continue
    seen[$src]=1
    compile "$src"
  done
done
for p in "${pids[@]}"; do wait "$p"; done

for name in "${names[@]}"; do
  bin=$out/${name}_fuzz
  objects=()
  relink=0
  [[ -f $bin ]] || relink=1
  for src in ${sources[$name]} tests/fuzz/${name}_fuzz.cc; do
    objects+=("$(object "$src")")
    [[ ${objects[-1]} -nt $bin ]] && relink=1
  done
  if ((relink)); then
    # shellcheck disable=SC2086
    "$cxx" "${flags[@]}" -fsanitize=fuzzer "${objects[@]}" ${libs[$name]:-} \
      -lpthread -o "$bin"
    echo "built $bin"
  fi
done
flock -u 9
((seconds > 0)) || exit 0

cd "$out"
failed=()
for name in "${names[@]}"; do
  mkdir -p "corpus/$name"
  dict=()
  [[ -f $root/tests/fuzz/$name.dict ]] && dict=(-dict="$root/tests/fuzz/$name.dict")
  echo "=== fuzzing $name for ${seconds}s"
  "./${name}_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$out/$name-" "${dict[@]}" \
    "corpus/$name" "$root/tests/fuzz/corpus/$name" || failed+=("$name")
done
if ((${#failed[@]})); then
  echo "run.sh: findings in: ${failed[*]}" >&2
  exit 1
fi

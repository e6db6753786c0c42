# Shell steps the build and test scripts share; sourced, never run. Each
# script sets `root` (the checkout) before sourcing this file.

# emberly_host_tool OUT: the web-file embedding tool, built for this machine
# (cross builds run it during their build), when missing or older than its
# source.
emberly_host_tool() {
  local out=$1 src=$root/src/server/embed/embed.cc
  if [[ ! -x $out || $src -nt $out ]]; then
    mkdir -p "$(dirname "$out")"
    g++ -std=c++2b -O2 -Wall -Wextra "$src" -o "$out"
  fi
}

# emberly_fetch_source PACKAGE DIR: downloads Debian's source package into
# DIR with an apt state of its own, so the system's lists and cache stay as
# they are. The caller looks for the files it needs and says when they are
# missing.
emberly_fetch_source() {
  local package=$1 dir=$2 apt=$2/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
  cat > "$apt/etc/sources.list" <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
  local opts=(-o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
              -o Dir::Etc::SourceList="$apt/etc/sources.list"
              -o Dir::Etc::SourceParts=/nonexistent -o APT::Get::List-Cleanup=0
              -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" -qq update
  (cd "$dir" && apt-get "${opts[@]}" -qq source --download-only "$package" >/dev/null 2>&1 || true)
}

# emberly_cross_gtest TOOLCHAIN PREFIX WORK [CMAKE-ARG...]: googletest with
# gmock from Debian's full source, built with a cross compiler into PREFIX.
emberly_cross_gtest() {
  local toolchain=$1 prefix=$2 work=$3
  cmake -S /usr/src/googletest -B "$work/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${@:4}" >/dev/null
  ninja -C "$work/gtest" -j"${EMBERLY_JOBS:-2}" install >/dev/null
}

# emberly_cross_test_args TESTS: sets test_args to the cross build's test
# switches. With TESTS 1 the tests are built, and the simulated hub they talk
# to is built for this machine; its path is passed only then, as only the
# tests read it.
emberly_cross_test_args() {
  if [[ $1 == 1 ]]; then
    "$root/scripts/build.sh" simhub
    test_args=(-DEMBERLY_TESTS=ON -DEMBERLY_HOST_SIMHUB="${EMBERLY_BUILD_DIR:-$root/build}/tools/simhub/simhub")
  else
    test_args=(-DEMBERLY_TESTS=OFF)
  fi
}

# emberly_ctest_isolated [CTEST-ARG...]: runs ctest in the current folder
# inside a fresh network namespace whose only interface up is loopback, with
# a private /run so tests can start their own dbus and Avahi daemons.
emberly_ctest_isolated() {
  unshare --net --mount -- bash -c '
    ip link set lo up
    mount -t tmpfs tmpfs /run
    ctest "$@"
  ' ctest "$@"
}

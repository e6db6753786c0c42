# Sourced by the build scripts: compiles go through ccache when it is
# installed, with its cache outside the checkout so that every tree (native,
# sanitizer, cross) and a fresh clone reuse it. Sets ccache_args for cmake.
ccache_args=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-/var/cache/emberly-ccache}
  # Paths below the checkout hash as relative ones, the same in every clone.
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  ccache_args=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

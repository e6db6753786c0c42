#!/bin/bash
# Builds the folder of headers, libraries and CMake package files that the
# Windows cross build finds its dependencies in, from Debian packages only:
#   include/{boost,nlohmann,stb}  symlinks into /usr/include (never all of it:
#                                 Linux headers must not reach mingw)
#   include/qrcodegen, lib/libqrcodegencpp.a
#                                 upstream qrcodegen from Debian's source
#                                 package (the installed header is patched and
#                                 changes a class layout)
#   include/gtest, gmock, lib/libg*.a
#                                 googletest built from /usr/src/googletest
#   include/sqlite3.h, lib/libsqlite3.a
#                                 SQLite from Debian's source package
#                                 (windows-sqlite.sh)
#   lib/mingw/cmake, share/cmake  Debian's Boost and nlohmann package files,
#                                 copied so they resolve into this prefix
# Usage: windows-prefix.sh PREFIX. Does nothing when PREFIX is complete.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
prefix=${1:?usage: windows-prefix.sh PREFIX}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
# SQLite has a stamp of its own, so a prefix made before it gains it alone.
"$root/scripts/windows-sqlite.sh" "$prefix"
stamp=$prefix/.complete-v1
[[ -f $stamp ]] && exit 0

toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$prefix/include" "$prefix/lib"

# Header-only libraries.
for d in boost nlohmann stb; do
  ln -sfn "/usr/include/$d" "$prefix/include/$d"
done

# Their CMake package files compute the include folder from where they
# live: three levels above lib/<triplet>/cmake/<pkg>, two above share/cmake.
mkdir -p "$prefix/lib/mingw/cmake" "$prefix/share/cmake"
for d in Boost-1.81.0 boost_headers-1.81.0; do
  rm -rf "$prefix/lib/mingw/cmake/$d"
  cp -r "/usr/lib/x86_64-linux-gnu/cmake/$d" "$prefix/lib/mingw/cmake/$d"
done
rm -rf "$prefix/share/cmake/nlohmann_json"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# qrcodegen: the orig tarball of Debian's source package.
emberly_fetch_source qr-code-generator "$work"
orig=$(ls "$work"/qr-code-generator_*.orig.tar.* 2>/dev/null | head -1)
[[ -n $orig ]] || { echo "qrcodegen source tarball not downloaded" >&2; exit 1; }
mkdir -p "$work/qr"
tar -xf "$orig" -C "$work/qr" --strip-components=1
mkdir -p "$prefix/include/qrcodegen"
cp "$work/qr/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/qrcodegen.hpp"
x86_64-w64-mingw32-g++-posix -std=c++17 -O2 -ffunction-sections -fdata-sections \
  -c "$work/qr/cpp/qrcodegen.cpp" -o "$work/qrcodegen.o"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libqrcodegencpp.a" "$work/qrcodegen.o"

# googletest (with gmock) from Debian's full source.
emberly_cross_gtest "$toolchain" "$prefix" "$work" -Dgtest_disable_pthreads=OFF

touch "$stamp"
echo "windows prefix ready in $prefix"

#!/bin/bash
# Builds SQLite for the Windows cross build from Debian's source package
# (its patches applied): the amalgamation is made on this machine (tclsh),
# then compiled with mingw into PREFIX/lib/libsqlite3.a, with sqlite3.h in
# PREFIX/include. Usage: windows-sqlite.sh PREFIX. Does nothing when done.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib.sh"
prefix=${1:?usage: windows-sqlite.sh PREFIX}
mkdir -p "$prefix/include" "$prefix/lib"
prefix=$(cd "$prefix" && pwd)
stamp=$prefix/.sqlite-v1
[[ -f $stamp ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Debian's source package, patches and all.
emberly_fetch_source sqlite3 "$work"
dsc=$(ls "$work"/sqlite3_*.dsc 2>/dev/null | head -1)
[[ -n $dsc ]] || { echo "sqlite3 source package not downloaded" >&2; exit 1; }
(cd "$work" && dpkg-source -x "$dsc" src >/dev/null)

# The amalgamation: one sqlite3.c made by the source tree's own tcl tools.
(cd "$work/src" && ./configure --disable-tcl >/dev/null && make sqlite3.c >/dev/null)

# Threads serialised inside SQLite; no extension loading in this program.
x86_64-w64-mingw32-gcc-posix -O2 -ffunction-sections -fdata-sections \
  -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DEFAULT_FOREIGN_KEYS=0 \
  -c "$work/src/sqlite3.c" -o "$work/sqlite3.o"
rm -f "$prefix/lib/libsqlite3.a"
x86_64-w64-mingw32-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/src/sqlite3.h" "$prefix/include/sqlite3.h"

touch "$stamp"
echo "sqlite for windows ready in $prefix"

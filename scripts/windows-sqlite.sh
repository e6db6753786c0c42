#!/bin/bash
# Builds SQLite for the Windows cross build from Debian's source package
# (its patches applied): the amalgamation is made on this machine (tclsh),
# then compiled with mingw into PREFIX/lib/libsqlite3.a, with sqlite3.h in
# PREFIX/include. Usage: windows-sqlite.sh PREFIX. Does nothing when done.
set -euo pipefail
prefix=${1:?usage: windows-sqlite.sh PREFIX}
mkdir -p "$prefix/include" "$prefix/lib"
prefix=$(cd "$prefix" && pwd)
stamp=$prefix/.sqlite-v1
[[ -f $stamp ]] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The source package, fetched with an apt state of our own so the system's
# lists and cache stay as they are.
apt=$work/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/etc"
cat > "$apt/etc/sources.list" <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian-security bookworm-security main
LIST
aptopts=(-o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache"
         -o Dir::Etc::SourceList="$apt/etc/sources.list"
         -o Dir::Etc::SourceParts=/nonexistent -o APT::Get::List-Cleanup=0
         -o APT::Sandbox::User=root)
apt-get "${aptopts[@]}" -qq update
(cd "$work" && apt-get "${aptopts[@]}" -qq source --download-only sqlite3 >/dev/null 2>&1 || true)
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

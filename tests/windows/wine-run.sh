#!/bin/bash
# Runs a Windows test program under wine with a wine prefix of its own, so
# the wine server (which owns the program's sockets) starts in the caller's
# network namespace. The first call boots a template prefix; later calls
# copy it, which is much faster than booting again.
# Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -uo pipefail
template=${EMBERLY_WINE_TEMPLATE:-${TMPDIR:-/tmp}/emberly-wine-template}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || command -v wine)
(
  flock 9
  if [[ ! -f $template/.booted ]]; then
    rm -rf "$template"
    WINEPREFIX=$template "$wine" wineboot -i >/dev/null 2>&1
    WINEPREFIX=$template wineserver -w
    touch "$template/.booted"
  fi
) 9>"$template.lock"

prefix=$(mktemp -d "${TMPDIR:-/tmp}/emberly-wine.XXXXXX")
cp -a "$template/." "$prefix/"
export WINEPREFIX=$prefix
"$wine" "$@"
code=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
rm -rf "$prefix"
exit $code

# Sourced by the wine tests, with $here (this folder) and $work (the test's
# scratch folder) set: a wine prefix of the test's own in $work/prefix,
# copied from the shared booted template (see wine-run.sh), wine's server
# started in the caller's network namespace before any program, and a
# stand-in xdg-open that records in $work/opened what wine asks it to open.
export EMBERLY_WINE_TEMPLATE=${EMBERLY_WINE_TEMPLATE:-${TMPDIR:-/tmp}/emberly-wine-template}
(unset DISPLAY; "$here/wine-run.sh" --version >/dev/null 2>&1) || true  # boots the template once
mkdir -p "$work/prefix" && cp -a "$EMBERLY_WINE_TEMPLATE/." "$work/prefix/"
export WINEPREFIX=$work/prefix WINEDEBUG=-all LANG=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=$(command -v wine64 || command -v wine)
wineserver -p 60

mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >> %s/opened\n' "$work" > "$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH=$work/bin:$PATH

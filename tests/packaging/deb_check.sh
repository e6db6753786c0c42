#!/bin/bash
# Checks one built package: lintian reports no error and no warning (the
# informational notes it may print are explained in README.Debian), the
# control fields are right for its architecture, Depends names the
# libraries the program links, and the files are the ones the README lists.
# Usage: deb_check.sh ARCH DEB   (exit 77 when DEB is missing: skipped)
set -uo pipefail
arch=$1 deb=$2
[[ -f $deb ]] || { echo "no package at $deb: skipped"; exit 77; }

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

lint=$(lintian --allow-root -I --pedantic "$deb" 2>&1)
echo "$lint"
check "lintian: no errors or warnings" bash -c '! grep -qE "^[EW]: " <<<"$1"' _ "$lint"
# Every note lintian still gives is explained in the README.
readme=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/emberly/README.Debian)
while read -r tag; do
  check "README.Debian explains $tag" grep -q "$tag" <<<"$readme"
done < <(sed -n 's/^[IP]: emberly: \([a-z0-9.+-]*\).*/\1/p' <<<"$lint" | sort -u)

field() { dpkg-deb -f "$deb" "$1"; }
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
check "Version from CMakeLists.txt ($version)" test "$(field Version)" = "$version"
for lib in libavahi-client3 libstdc++6 libc6 libqrcodegencpp1; do
  check "Depends names $lib" grep -q "$lib" <<<"$(field Depends)"
done

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
want=$(printf '%s\n' ./lib/systemd/system/emberly.service ./usr/bin/emberly \
  ./usr/share/doc/emberly/README.Debian ./usr/share/doc/emberly/changelog.gz \
  ./usr/share/doc/emberly/copyright ./usr/share/man/man1/emberly.1.gz | sort)
check "files are exactly the listed ones" test "$files" = "$want"
machine=$(dpkg-deb --fsys-tarfile "$deb" 2>/dev/null | tar -xO ./usr/bin/emberly 2>/dev/null | head -c 20 | od -An -tu2 -j18 -N2 | tr -d ' ')
case $arch in amd64) want_machine=62 ;; arm64) want_machine=183 ;; esac
check "program built for $arch" test "$machine" = "$want_machine"
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes"

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

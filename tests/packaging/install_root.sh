#!/bin/bash
# Installs the package into a throwaway root with dpkg (maintainer scripts
# run outside a chroot with DPKG_ROOT set, and fake systemctl,
# deb-systemd-helper and deb-systemd-invoke on PATH that only log), then
# removes and purges it. Checks that the files land where README.Debian says,
# that install enables and starts the service, removal stops it and keeps the
# data, and purge deletes the data.
# Usage: install_root.sh DEB   (exit 77 when DEB is missing: skipped)
set -uo pipefail
deb=$1
[[ -f $deb ]] || { echo "no package at $deb: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
R=$work/root
calls=$work/calls
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/run/systemd/system" "$work/bin"
touch "$R/var/lib/dpkg/status" "$R/var/lib/dpkg/available"
for tool in systemctl deb-systemd-helper deb-systemd-invoke; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\n' "$tool" "$calls" > "$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
# was-enabled answers "yes" for a new install, as the real helper does.
dp() {
  PATH=$work/bin:$PATH dpkg --root="$R" --force-script-chrootless --force-depends \
    --force-not-root --log=/dev/null "$@"
}

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

dp -i "$deb" > "$work/install.out" 2>&1
check "dpkg installs it" test $? -eq 0
readme=$R/usr/share/doc/emberly/README.Debian
check "README.Debian installed" test -s "$readme"
# Every path the README lists under "Where things live" is there.
while read -r path _; do
  case $path in
    /*) check "README path $path" test -e "$R$path" ;;
  esac
done < <(sed -n '/^Where things live/,/^$/p;/^  \/usr\/share\/doc/q' "$readme" | sed -n 's/^  \(\/[^ ]*\).*/\1/p')
check "program is executable" test -x "$R/usr/bin/emberly"
check "unit in /lib/systemd/system" test -f "$R/lib/systemd/system/emberly.service"
check "changelog and copyright" test -f "$R/usr/share/doc/emberly/changelog.gz" -a \
  -f "$R/usr/share/doc/emberly/copyright"
check "man page" test -f "$R/usr/share/man/man1/emberly.1.gz"
check "state folder made" test -d "$R/var/lib/private/emberly"
check "/var/lib/emberly links to it" test "$(readlink "$R/var/lib/emberly")" = private/emberly
check "postinst enables the service" grep -qx "deb-systemd-helper enable emberly.service" "$calls"
check "postinst starts the service" grep -qx "deb-systemd-invoke start emberly.service" "$calls"

echo '{"hubHost": "192.168.1.20"}' > "$R/var/lib/emberly/config.json"
: > "$calls"
dp -r emberly > "$work/remove.out" 2>&1
check "dpkg removes it" test $? -eq 0
check "prerm stops the service" grep -qx "deb-systemd-invoke stop emberly.service" "$calls"
check "program gone" test ! -e "$R/usr/bin/emberly"
check "unit gone" test ! -e "$R/lib/systemd/system/emberly.service"
check "remove keeps the data" test -f "$R/var/lib/emberly/config.json"

: > "$calls"
dp -P emberly > "$work/purge.out" 2>&1
check "dpkg purges it" test $? -eq 0
check "purge deletes the data" test ! -e "$R/var/lib/private/emberly" -a ! -L "$R/var/lib/emberly"
check "purge forgets the enable state" grep -qx "deb-systemd-helper purge emberly.service" "$calls"

if ((failures)); then
  for f in install remove purge; do echo "--- $f"; cat "$work/$f.out"; done
  echo "--- calls"; cat "$calls"
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

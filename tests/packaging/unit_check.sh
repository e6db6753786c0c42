#!/bin/bash
# The service file: systemd-analyze verify passes with the program at its
# installed path (an overlay on /usr/bin inside a private mount namespace,
# so the machine's /usr/bin stays as it is), and systemd-analyze security
# rates the sandbox "OK" or better (exposure below 5.0).
# Usage: unit_check.sh UNIT PROGRAM
set -uo pipefail
if [[ ${1:-} != --inside ]]; then
  exec unshare --mount -- "$0" --inside "$@"
fi
shift
unit=$(realpath "$1")
program=$(realpath "$2")

failures=0
check() {  # check DESCRIPTION COMMAND...
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

work=$(mktemp -d)
mount -t tmpfs tmpfs "$work"
mkdir "$work/up" "$work/work"
mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$work/up,workdir=$work/work" /usr/bin
cp "$program" /usr/bin/emberly
out=$(systemd-analyze verify "$unit" 2>&1)
code=$?
echo "$out"
check "systemd-analyze verify" test $code -eq 0
# Syscall names newer than this systemd are reported but harmless.
check "verify says nothing about the unit" bash -c \
  '! grep -v "Failed to parse system call" <<<"$1" | grep -q emberly' _ "$out"
umount -l /usr/bin

sec=$(systemd-analyze security --offline=true "$unit" 2>&1)
echo "$sec" | grep -E "^✗|Overall"
score=$(sed -n 's/.*Overall exposure level for emberly.service: \([0-9.]*\) \([A-Z]*\).*/\1 \2/p' <<<"$sec")
echo "security score: $score"
check "security: OK or better" bash -c 'awk "BEGIN{exit !(\$1 < 5.0)}" <<<"$1"' _ "$score"
for setting in Type=notify DynamicUser=yes StateDirectory=emberly \
  Environment=NEOHUB_DATA=/var/lib/emberly Restart=on-failure After=network-online.target; do
  check "unit has $setting" grep -q "^$setting" "$unit"
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"

#!/bin/bash
# Builds the Debian package of the program for amd64 (default) or arm64:
#   build/emberly_<version>_amd64.deb, build-arm64/emberly_<version>_arm64.deb
# The version comes from CMakeLists.txt, Depends from dpkg-shlibdeps run on
# the binary, the rest from packaging/debian/. Made with dpkg-deb directly.
# EMBERLY_BUILD_DIR / EMBERLY_ARM64_BUILD_DIR choose the build folders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
arch=${1:-amd64}
pkg=$root/packaging/debian

"$root/scripts/install-deps.sh" dpkg-dev
case $arch in
  amd64)
    build=${EMBERLY_BUILD_DIR:-$root/build}
    EMBERLY_BUILD_DIR=$build "$root/scripts/build.sh" emberly
    ;;
  arm64)
    build=${EMBERLY_ARM64_BUILD_DIR:-$root/build-arm64}
    EMBERLY_ARM64_BUILD_DIR=$build "$root/scripts/build-arm64.sh" emberly
    ;;
  *) echo "usage: package-deb.sh [amd64|arm64]" >&2; exit 2 ;;
esac

version=$(sed -n 's/^project(emberly VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
maintainer="Emberly developers <maintainers@users.noreply.c-seed-b6e52b62.example>"
# The date of the last commit, so the same sources give the same package.
stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH=$stamp

stage=$build/deb
rm -rf "$stage"
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$stage/lib/systemd/system" \
  "$stage/usr/share/doc/emberly" "$stage/usr/share/man/man1"
install -m 0755 "$build/emberly" "$stage/usr/bin/emberly"
# The compiler's version notes serve nobody at run time.
objcopy=objcopy cc=gcc
[[ $arch == arm64 ]] && objcopy=aarch64-linux-gnu-objcopy cc=aarch64-linux-gnu-gcc
"$objcopy" --remove-section=.comment "$stage/usr/bin/emberly"
install -m 0644 "$pkg/emberly.service" "$stage/lib/systemd/system/emberly.service"
install -m 0644 "$pkg/README.Debian" "$pkg/copyright" "$stage/usr/share/doc/emberly/"
sed -e "s/@VERSION@/$version/" -e "s/@MAINTAINER@/$maintainer/" \
    -e "s/@DATE@/$(date -R -u -d "@$stamp")/" "$pkg/changelog" |
  gzip -9n > "$stage/usr/share/doc/emberly/changelog.gz"
sed -e "s/@VERSION@/$version/" "$pkg/emberly.1" | gzip -9n > "$stage/usr/share/man/man1/emberly.1.gz"
chmod 0644 "$stage/usr/share/doc/emberly/changelog.gz" "$stage/usr/share/man/man1/emberly.1.gz"
for s in postinst prerm postrm; do install -m 0755 "$pkg/$s" "$stage/DEBIAN/$s"; done

# Depends from the libraries the binary links; dpkg-shlibdeps wants a
# debian/control to stand in, and for arm64 the :arm64 packages' shlibs.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian"
printf 'Source: emberly\n\nPackage: emberly\nArchitecture: any\n' > "$work/debian/control"
depends=$(cd "$work" && CC=$cc dpkg-architecture -a"$arch" -c dpkg-shlibdeps -O -e"$stage/usr/bin/emberly" |
  sed -n 's/^shlibs:Depends=//p')
[[ -n $depends ]] || { echo "dpkg-shlibdeps found no dependencies" >&2; exit 1; }

size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat > "$stage/DEBIAN/control" <<CONTROL
Package: emberly
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Recommends: avahi-daemon
Section: net
Priority: optional
Description: local web dashboard for a Heatmiser neoHub heating hub
 Emberly finds the neoHub on the home network, talks to it over TCP port
 4242 and serves one web dashboard with a JSON API on port 8484 to every
 browser on the network, phones included: every zone's temperature, holds,
 timers, schedules, profiles, away and holiday modes, the hub's settings,
 a connectivity history and a report on the machine it runs on.
 .
 This package runs it as a sandboxed systemd service with its own dynamic
 user and its data in /var/lib/emberly.
CONTROL
(cd "$stage" && find usr lib -type f -exec md5sum {} + | LC_ALL=C sort -k2 > DEBIAN/md5sums)
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

out=$build/emberly_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$out" >/dev/null
echo "$out ($(stat -c %s "$out") bytes)"

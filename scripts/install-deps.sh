#!/bin/bash
# Installs the Debian packages Emberly needs to build, test and run its demo,
# or, given package names, just those.
# Idempotent: packages already present are skipped; apt runs only when
# something is missing (and then refreshes its lists first).
set -euo pipefail

if (($#)); then
  packages=("$@")
else
packages=(
  # build
  g++ cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libqrcodegencpp-dev libstb-dev
  libavahi-client-dev libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev
  # compiles cached across the build trees and runs (scripts/ccache-env.sh)
  ccache
  # fuzzing (clang 16: the first that compiles std::expected with libstdc++ 12)
  clang-16 libclang-rt-16-dev
  # tests: namespaces, service advertising, QR decoding, browser
  iproute2 dbus avahi-daemon avahi-utils zbar-tools chromium
  # tests: promtool checks the metrics text
  prometheus
  # demo: forwards the dashboard port out of the demo's namespace
  socat curl
  # Debian packages and the service file: building, checking, the arm64
  # cross build run under emulation (its :arm64 libraries come from
  # build-arm64.sh, which adds the architecture first)
  dpkg-dev lintian systemd crossbuild-essential-arm64 qemu-user bc
)

# Node.js may come from elsewhere with its own npm (which Debian's npm
# package would conflict with): only a machine without it gets Debian's.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

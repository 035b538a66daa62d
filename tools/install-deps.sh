#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run.
# Idempotent: only missing packages are installed; sudo is used only when not root.
# "install-deps.sh fuzz" adds the compiler and runtime of the fuzz targets.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3 git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6dbus6
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libssl-dev openssl zlib1g-dev
  libsystemd-dev
  libmosquitto-dev mosquitto
  libsqlite3-dev
  dbus-daemon
  util-linux procps
)
if [ "${1:-}" = "fuzz" ]; then
  PACKAGES+=(clang-14 libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

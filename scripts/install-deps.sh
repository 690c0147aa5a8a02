#!/usr/bin/env bash
# Makes a fresh Debian machine ready to build, test and run the project.
# Idempotent: installs only the packages that are missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libclucene-dev libicu-dev libpoppler-cpp-dev libxml2-dev libpugixml-dev
  libboost-dev libboost-regex-dev libboost-filesystem-dev
  libwxgtk3.2-dev libgtk-3-dev libgtest-dev libgmock-dev
  xvfb xauth imagemagick x11-utils libxtst-dev
  faketime
  clang libclang-rt-dev clang-format lld
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"

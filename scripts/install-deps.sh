#!/usr/bin/env bash
# Installs the Debian packages the suite builds, tests and benchmarks with,
# when any is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  zlib1g-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libssl-dev nettle-dev libgcrypt20-dev libtomcrypt-dev
  libpixman-1-dev
  python3
  clang libclang-rt-14-dev
  file
  gzip
  libdeflate-dev zip unzip libarchive-tools
  python3-sabyenc sharutils
  macutils
  libcairo2-dev libgd-dev
  hfsutils
  qemu-user
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

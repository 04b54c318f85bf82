#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing when all
# of it is there already, so that repeated runs cost a second.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libmariadb-dev mariadb-server
  python3 python3-dbfread python3-dbf shapelib libbenchmark-dev time
  libdbd-xbase-perl
  openssl groff-base clang-format
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg -s "$p" 2>/dev/null | grep -q '^Status: install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update </dev/null
# Installing mariadb-server may start the machine's own server; the tests
# never use it: they start their own in the build tree.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y \
  --no-install-recommends "${missing[@]}" </dev/null

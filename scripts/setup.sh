#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing when all
# of it is there already, so that repeated runs cost a second.
#
#   scripts/setup.sh           everything the tests and the package build use
#   scripts/setup.sh --build   only what building the programs and running a
#                              local server need (the demo, scripts/try.sh)
#   scripts/setup.sh --package only what building the Debian package needs
#                              (scripts/build_deb.sh)
set -euo pipefail

build_packages=(build-essential cmake pkg-config libmariadb-dev mariadb-server)
package_packages=(build-essential cmake pkg-config libmariadb-dev
  debhelper dpkg-dev fakeroot lintian)

# gdal-bin, python3-gdal and libdbd-xbase-perl: independent readers and
# writers of the interoperability tests. galera-4, rsync and iproute2 (ss):
# the test cluster and its state transfer. libreoffice-calc-nogui with
# libreoffice-base-drivers (its dBase import reads tables through them):
# LibreOffice as one more reader of the exported files. debhelper, dpkg-dev,
# fakeroot and lintian: the Debian package (scripts/build_deb.sh).
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  googletest libgtest-dev libmariadb-dev mariadb-server
  python3 python3-dbfread python3-dbf shapelib libbenchmark-dev time
  gdal-bin python3-gdal libdbd-xbase-perl
  openssl groff-base clang-format galera-4 rsync iproute2 mariadb-plugin-spider
  libreoffice-calc-nogui libreoffice-base-drivers
  debhelper dpkg-dev fakeroot lintian
)
case ${1:-} in
  --build) packages=("${build_packages[@]}") ;;
  --package) packages=("${package_packages[@]}") ;;
esac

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

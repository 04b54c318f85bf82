#!/usr/bin/env bash
# Builds the Debian package (scripts/build_deb.sh, lintian included) and
# runs the packaged programs: the version line, the manual page, the bash
# completion and the demo round trip (scripts/demo.sh --installed).
#
# In CI (CI=true) the package is installed on the machine with apt, which
# must pull in nothing but runtime libraries, and the demo runs against
# /usr/bin. Elsewhere the package is only unpacked into build-deb/root, so
# that a developer's machine keeps its own packages.
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$(scripts/build_deb.sh 2> >(grep -v 'root privileges' >&2) | tail -n 1)
echo "test_package: built $deb"

if [[ ${CI:-} == true ]]; then
  sudo=()
  [[ $(id -u) -ne 0 ]] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "$deb" </dev/null
  root=""
  bin=/usr/bin
else
  root=$PWD/build-deb/root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root"
  bin=$root/usr/bin
fi

"$bin/xbimport" --version
"$bin/xbexport" --version
test -f "$root/usr/share/man/man1/xbimport.1.gz"
test -f "$root/usr/share/man/man1/xbexport.1.gz"
if [[ -z $root ]] && command -v man >/dev/null; then
  man -w xbimport
fi
for program in xbimport xbexport; do
  bash --norc --noprofile -c \
    "source '$root/usr/share/bash-completion/completions/$program' &&
     complete -p $program"
done
XB_BIN_DIR=$bin XB_DEMO_DIR=$PWD/build-deb/demo \
  XB_SAMPLE=$root/usr/share/doc/xbtools/examples/customers.dbf \
  scripts/demo.sh --installed
echo "test_package: the packaged programs work"

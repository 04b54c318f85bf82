#!/usr/bin/env bash
# Builds the Debian package of both programs in build-deb/ from a copy of
# the source tree (the tree itself stays clean), checks it with lintian and
# prints the path of the .deb. Needs what scripts/setup.sh --package
# installs (debhelper, dpkg-dev, fakeroot, lintian and the build tools).
#
#   scripts/build_deb.sh            build-deb/xbtools_<version>_<arch>.deb
#   sudo apt install ./build-deb/xbtools_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
out=$PWD/build-deb
tree=$out/xbtools-$version
rm -rf "$out"
mkdir -p "$tree"

# The files of the repository (tracked, and new ones not ignored), or the
# whole folder outside a git checkout.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [[ -e $f ]] && printf '%s\0' "$f"; done |
    xargs -0 cp --parents -t "$tree"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi

(cd "$tree" && dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log" >&2
  echo "build_deb.sh: dpkg-buildpackage failed; the log is $out/build.log" >&2
  exit 1
}
deb=$out/xbtools_${version}_${arch}.deb
[[ -f $deb ]] || { echo "build_deb.sh: $deb was not made" >&2; exit 1; }

# Errors fail the build; warnings are printed (each one that stays is
# explained in debian/source/lintian-overrides or debian/*.lintian-overrides).
lintian --fail-on error "$deb"
echo "$deb"

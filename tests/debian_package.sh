#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian source and binary packages as Debian's tools build them
# (dpkg-buildpackage, unsigned), from a copy of the tree: the files git
# tracks and the new ones it does not ignore, as they are now, so that the
# checkout is left as it was.
#   debian_package.sh SOURCE_DIR OUT_DIR [HOST_ARCH]
# OUT_DIR gets the .deb files, the .dsc and its tarball, the .buildinfo,
# the .changes, and build.log. With HOST_ARCH (arm64, armhf), the binary
# package is cross-built for it, as Debian's tools cross-build: the build
# dependencies of that architecture installed (multiarch), and no tests,
# which cannot run on the build machine's processor.
set -euo pipefail
source_dir=$(realpath "$1") out=$2
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
rm -rf "$out"
mkdir -p "$out/tree"
tree=$out/tree/zor-set-custompage-$version
mkdir "$tree"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$source_dir" ls-files -co --exclude-standard -z | tar -C "$source_dir" --null -T - -cf - | tar -C "$tree" -xf -
else
  tar -C "$source_dir" --exclude='./build*' -cf - . | tar -C "$tree" -xf -
fi
build=(dpkg-buildpackage -us -uc)
if [ -n "${3:-}" ]; then
  build+=(-B -a "$3" -Pnocheck)
  # The cross compiler by name, so that dpkg-architecture finds it agrees.
  host_type=$(dpkg-architecture -a "$3" -q DEB_HOST_GNU_TYPE 2>/dev/null)
  export CC=$host_type-gcc CXX=$host_type-g++
  export DEB_BUILD_OPTIONS="nocheck${DEB_BUILD_OPTIONS:+ $DEB_BUILD_OPTIONS}"
fi
if ! (cd "$tree" && "${build[@]}") >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  exit 1
fi
mv "$out"/tree/*.deb "$out"/tree/*.buildinfo "$out"/tree/*.changes "$out"
[ -n "${3:-}" ] || mv "$out"/tree/*.dsc "$out"/tree/*.tar.* "$out"
rm -rf "$out/tree"

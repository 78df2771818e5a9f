#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian source and binary packages as Debian's tools build them
# (dpkg-buildpackage, unsigned), from a copy of the tree: the files git
# tracks and the new ones it does not ignore, as they are now, so that the
# checkout is left as it was.
#   debian_package.sh SOURCE_DIR OUT_DIR
# OUT_DIR gets the .deb files, the .dsc and its tarball, the .buildinfo,
# the .changes, and build.log.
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
if ! (cd "$tree" && dpkg-buildpackage -us -uc) >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log" >&2
  exit 1
fi
mv "$out"/tree/*.deb "$out"/tree/*.dsc "$out"/tree/*.tar.* "$out"/tree/*.buildinfo "$out"/tree/*.changes "$out"
rm -rf "$out/tree"

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The package's own autopkgtest (debian/tests), run by autopkgtest against
# the source and binary packages ctest debian_package built, on a
# throw-away root: an overlay of this machine's root, entered with chroot
# in a private mount namespace. autopkgtest installs the package there with
# its maintainer scripts, and nothing of the machine changes.
#   autopkgtest_test.sh PACKAGE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
package_dir=$(realpath "$1")
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
command -v autopkgtest >/dev/null || die "autopkgtest is missing"
deb=$(ls "$package_dir"/zor-set-custompage_*.deb) || die "no package in $package_dir"
dsc=$(ls "$package_dir"/zor-set-custompage_*.dsc) || die "no source package in $package_dir"

work=$(mktemp -d /var/tmp/zor-autopkgtest-XXXXXX)
root=$work/root
cleanup() {
  umount -R "$root" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
overlay_root "$root" "$work/layers"
mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" &&
  mount -t tmpfs tmpfs "$root/run" && mount -t tmpfs tmpfs "$root/tmp" || die "cannot mount the root's own"
# The source package, whose debian/tests autopkgtest runs, and the package.
mkdir -p "$root/opt/zor-test"
cp "$deb" "$dsc" "$package_dir"/zor-set-custompage_*.tar.* "$root/opt/zor-test/"

chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive autopkgtest --output-dir /opt/zor-test/out \
  "/opt/zor-test/$(basename "$deb")" "/opt/zor-test/$(basename "$dsc")" -- null >"$work/autopkgtest.log" 2>&1
status=$?
check "autopkgtest passes" same "$status" 0
check "with the installed package's test" grep -qE '^installed +PASS' "$work/autopkgtest.log"
if [ "$failed" != 0 ]; then
  tail -n 20 "$work/autopkgtest.log"
  cat "$root"/opt/zor-test/out/installed-std* 2>/dev/null
fi
finish

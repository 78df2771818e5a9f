#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The package's own autopkgtest (debian/tests), run by autopkgtest against
# the packages ctest debian_package built, on a throw-away root: an overlay
# of this machine's root, entered with chroot in a private mount namespace.
# autopkgtest installs the package there with its maintainer scripts, and
# nothing of the machine changes.
#   autopkgtest_test.sh SOURCE_DIR PACKAGE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
source_dir=$(realpath "$1") package_dir=$(realpath "$2")
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
command -v autopkgtest >/dev/null || die "autopkgtest is missing"
deb=$(ls "$package_dir"/zor-set-custompage_*.deb) || die "no package in $package_dir"

work=$(mktemp -d /var/tmp/zor-autopkgtest-XXXXXX)
root=$work/root
cleanup() {
  umount -R "$root" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/upper" "$work/layer" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/layer" "$root" ||
  die "cannot overlay the root"
[ "$(stat -f -c %T "$root")" = overlayfs ] || die "$root is not the overlay"
mount --rbind /dev "$root/dev" && mount -t proc proc "$root/proc" && mount --rbind /sys "$root/sys" &&
  mount -t tmpfs tmpfs "$root/run" && mount -t tmpfs tmpfs "$root/tmp" || die "cannot mount the root's own"
# The package's source as a checkout holds it, and the package.
mkdir -p "$root/opt/zor-test/src"
git -C "$source_dir" ls-files -co --exclude-standard -z |
  tar -C "$source_dir" --null -T - -cf - | tar -C "$root/opt/zor-test/src" -xf -
cp "$deb" "$root/opt/zor-test/"

chroot "$root" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive autopkgtest --output-dir /opt/zor-test/out \
  "/opt/zor-test/$(basename "$deb")" /opt/zor-test/src -- null >"$work/autopkgtest.log" 2>&1
status=$?
check "autopkgtest passes" same "$status" 0
check "with the installed package's test" grep -qE '^installed +PASS' "$work/autopkgtest.log"
if [ "$failed" != 0 ]; then
  tail -n 20 "$work/autopkgtest.log"
  cat "$root"/opt/zor-test/out/installed-std* 2>/dev/null
fi
finish

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The package built for another processor (arm64, armhf) by Debian's own
# tools, and tested there under emulation:
#   tests/foreign/foreign_arch.sh ARCH [WORK]   (as root; WORK /var/tmp/zor-ARCH)
# 1. what it needs installed: the cross compiler (crossbuild-essential-ARCH),
#    the build dependencies of ARCH (multiarch), qemu-user-static and
#    debootstrap; binfmt_misc mounted and qemu registered for ARCH;
# 2. the package cross-built (dpkg-buildpackage -a ARCH) twice, the same
#    bytes each time, and lintian clean;
# 3. a Debian root of ARCH: debootstrap --foreign, finished under the
#    emulator; the package installed in it with dpkg; there, the demo, and
#    --apply after CUPS replaced a PPD;
# 4. the tests cross-built and run by ctest against the tool installed in
#    that root, each program through the emulator. What the emulator does
#    not give (Landlock, seccomp, a trace of the tool's own calls) ends a
#    test as skipped, which says why and is not counted as passed.
set -euo pipefail
arch=${1:?usage: foreign_arch.sh arm64|armhf [WORK]}
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=${2:-/var/tmp/zor-$arch}
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
die() { echo "foreign_arch: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || die "run as root: it installs packages and makes a root"
case $arch in
  arm64) qemu=aarch64 ;;
  armhf) qemu=arm ;;
  *) die "no such architecture here: $arch (arm64 or armhf)" ;;
esac
triplet=$(dpkg-architecture -a "$arch" -q DEB_HOST_MULTIARCH 2>/dev/null)

echo "== what the cross-build and the emulator need"
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  dpkg --add-architecture "$arch"
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "crossbuild-essential-$arch" qemu-user-static debootstrap lintian \
  "libc6-dev:$arch" "libstdc++6:$arch" "libgtest-dev:$arch" >/dev/null
DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq -a "$arch" "$source_dir" >/dev/null
binfmt=/proc/sys/fs/binfmt_misc
mountpoint -q "$binfmt" || mount -t binfmt_misc binfmt_misc "$binfmt"
# Registered with F: the kernel opens the emulator now, so that it runs in
# a root that does not have it.
[ -e "$binfmt/qemu-$qemu" ] || cat "/usr/lib/binfmt.d/qemu-$qemu.conf" >"$binfmt/register"

echo "== the package, cross-built twice"
rm -rf "$work"
mkdir -p "$work"
"$source_dir/tests/debian_package.sh" "$source_dir" "$work/package" "$arch"
"$source_dir/tests/debian_package.sh" "$source_dir" "$work/again" "$arch"
deb=$(echo "$work"/package/zor-set-custompage_*_"$arch".deb)
[ -f "$deb" ] || die "no package of $arch was built"
for built in "$work"/package/*.deb; do
  cmp "$built" "$work/again/$(basename "$built")" || die "$(basename "$built") differs when built again"
done
echo "the same bytes when built again: $(cd "$work/package" && echo *.deb)"
lintian --allow-root --fail-on warning,error "$work"/package/*.changes
echo "lintian: clean"

echo "== a root of $arch, finished under the emulator"
root=$work/root
debootstrap --arch="$arch" --foreign --variant=minbase "$release" "$root" http://deb.debian.org/debian \
  >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; die "debootstrap failed"; }
chroot "$root" /debootstrap/debootstrap --second-stage >>"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; die "the second stage failed under the emulator"; }
echo "$(chroot "$root" dpkg --print-architecture) root: $(chroot "$root" uname -m) under qemu-$qemu"
mkdir -p "$root/opt/zor-test"
cp "$deb" "$root/opt/zor-test/"
tar -C "$source_dir" -cf - scripts/demo.sh tests/sandbox.sh tests/checks.sh tests/foreign/in_root.sh \
  tests/fixtures/vq-k20-80.ppd | tar -C "$root/opt/zor-test" -xf -
# /proc for the tool, and the root a mount of its own for the demo's
# unshare, in a namespace of this script's.
unshare --mount --propagation private bash -euo pipefail -c '
  mount --bind "$1" "$1"
  mount -t proc proc "$1/proc"
  chroot "$1" /opt/zor-test/tests/foreign/in_root.sh "/opt/zor-test/$(basename "$2")"
' in_root "$root" "$deb"

echo "== the tests, cross-built and run against the installed tool"
build=$work/build
cmake -S "$source_dir" -B "$build" -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="${triplet%%-*}" \
  -DCMAKE_CXX_COMPILER="$triplet-g++" -DCMAKE_LIBRARY_ARCHITECTURE="$triplet" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="/usr/bin/qemu-$qemu-static" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DZOR_CUPS_TESTS=OFF -DZOR_FLEET_TESTS=OFF -DZOR_SYSTEMD_TESTS=OFF \
  -DZOR_TOOL_UNDER_TEST="$root/usr/sbin/zor_set_custompage" >"$work/cmake.log" ||
  { tail -n 20 "$work/cmake.log"; die "cmake failed"; }
cmake --build "$build" -j"$(nproc)" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log"; die "the build failed"; }
# The packages' own tests built for this machine are the amd64 suite's.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
  -E '^(debian_package|packaging|autopkgtest)$' | tee "$work/ctest.log"
echo "== skipped under emulation, and why"
log=$build/Testing/Temporary/LastTest.log
{
  grep -h '^SKIP: ' "$log" || true
  grep -h -A1 ': Skipped$' "$log" | grep -v -e ': Skipped$' -e '^--$' || true
} | sort | uniq -c

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The README's two commands, word for word, as a newcomer runs them on a
# fresh minimal Debian 13 (trixie): in a root that debootstrap makes from
# Debian's archive, once a machine (kept in /var/tmp), and that each run
# sees through an overlay, so that it starts fresh every time. Entered with
# chroot in a private mount namespace; nothing of this machine's changes.
#   .ci/debian13.sh CHECKOUT
set -euo pipefail
checkout=$(realpath "$1")
cache=/var/tmp/zor-set-custompage-ci/trixie-minbase
if [ ! -e "$cache/.made" ]; then
  rm -rf "$cache.new"
  mkdir -p "$(dirname "$cache")"
  debootstrap --variant=minbase trixie "$cache.new" http://deb.debian.org/debian
  touch "$cache.new/.made"
  rm -rf "$cache"
  mv "$cache.new" "$cache"
fi

# The README's first code block: its two commands.
mapfile -t commands < <(sed -n '/^```sh$/,/^```$/p' "$checkout/README.md" | sed '1d;$d' | head -n 2)
[ "${#commands[@]}" = 2 ] || { echo "debian13: no two commands in the README" >&2; exit 1; }

work=$(mktemp -d /var/tmp/zor-ci-trixie-XXXXXX)
trap 'rm -rf "$work"' EXIT
# In a mount namespace of its own: everything mounted below goes with it.
unshare --mount --propagation private bash -euo pipefail -s "$cache" "$checkout" "$work" "${commands[@]}" <<'IN_NAMESPACE'
cache=$1 checkout=$2 work=$3
shift 3
root=$work/root
mkdir -p "$root" "$work/upper" "$work/layer" "$work/vartmp"
mount -t overlay overlay -o "lowerdir=$cache,upperdir=$work/upper,workdir=$work/layer" "$root"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t proc proc "$root/proc"
mount -t tmpfs tmpfs "$root/run"
# As Debian 13 has them: /tmp a tmpfs; and /var/tmp on this machine's disk,
# where the tests want fsync, ext4's attributes and overlays of their own.
mount -t tmpfs tmpfs "$root/tmp"
mount --bind "$work/vartmp" "$root/var/tmp"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A fresh clone of what is tested, owned and readable as a checkout is.
git clone --quiet "$checkout" "$root/src"
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c 'cd /src
echo "== Debian $(cat /etc/debian_version): the README'"'"'s first command"
eval "$1"
echo "== Debian $(cat /etc/debian_version): the README'"'"'s second command"
eval "$2"
echo "== Debian $(cat /etc/debian_version): clang-tidy $(clang-tidy --version | sed -n "s/.*version \([0-9.]*\).*/\1/p")"
.ci/tidy.sh build' debian13 "$@"
IN_NAMESPACE

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package on a booted Debian: systemd and CUPS's own cups.service
# run in a container (systemd-nspawn --boot, no network) over an overlay of
# this machine's root, so that nothing of the machine changes; the package
# is installed there with dpkg. Then, with no command of ours, a kept length
# comes back after CUPS replaces the PPD: by lpadmin -P, by lpadmin -m, and
# by CUPS's own dpkg trigger when a driver package is upgraded. The service
# runs a bounded number of times; after --forget the length does not come
# back; removing the package stops and disables the units.
#   systemd_test.sh BUILD_DIR FIXTURE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
build_dir=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
for command in systemd-nspawn nsenter dpkg-deb cpack /lib/systemd/systemd; do
  command -v "$command" >/dev/null || die "$command is missing: install systemd-container, systemd, cmake"
done

work=$(mktemp -d /var/tmp/zor-systemd-XXXXXX)
root=$work/root
nspawn=
leader=
# A command in the container, with the environment of a root login there
# (no CUPS_SERVER of the tests).
in_container() {
  nsenter -t "$leader" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}
cleanup() {
  if [ -n "$nspawn" ]; then
    # nspawn turns TERM into a clean shutdown of the container.
    kill -TERM "$nspawn" 2>/dev/null
    for _ in $(seq 1 300); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null
    wait "$nspawn" 2>/dev/null
  fi
  umount "$root" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The package, as the README builds it.
(cd "$build_dir" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) || die "cpack failed"
deb=$(ls "$work"/package/*.deb)

# The container's root: this machine's, with every write in a scratch layer.
mkdir -p "$work/upper" "$work/layer" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/layer" "$root" ||
  die "cannot overlay the root"
[ "$(stat -f -c %T "$root")" = overlayfs ] || die "$root is not the overlay"
# A machine of its own, that starts no service of this machine's but CUPS,
# and whose package scripts may start services, as on any Debian system.
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
rm -f "$root/usr/sbin/policy-rc.d"
for wanted in "$root"/etc/systemd/system/multi-user.target.wants/*; do
  case ${wanted##*/} in cups.*) ;; *) rm -f "$wanted" ;; esac
done
mkdir -p "$root/opt/zor-test"
cp "$deb" "$root/opt/zor-test/zor.deb"
cp "$fixtures/vq-k20-80.ppd" "$root/opt/zor-test/driver.ppd"

systemd-nspawn --keep-unit --register=no --link-journal=no --private-network --quiet \
  --machine="zor-$$" --directory="$root" --boot >"$work/console.log" 2>&1 &
nspawn=$!
# Its init: the process whose root is the overlay.
for _ in $(seq 1 200); do
  for pid in $(pgrep -x systemd); do
    [ "$(stat -c %d:%i "/proc/$pid/root/")" = "$(stat -c %d:%i "$root/")" ] && leader=$pid
  done
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.05
done
[ -n "$leader" ] || { cat "$work/console.log" >&2; die "the container did not start"; }
for _ in $(seq 1 300); do
  case $(in_container systemctl is-system-running 2>/dev/null) in running | degraded) break ;; esac
  sleep 0.1
done
check "the container's systemd is up" grep -qx 'running\|degraded' <<<"$(in_container systemctl is-system-running)"
check "with CUPS's own cups.service" same "$(in_container systemctl is-active cups.service)" active

echo "== the package installed"
in_container dpkg -i /opt/zor-test/zor.deb >"$work/dpkg.log" 2>&1
check "dpkg installs it" same "$?" 0
for unit in zor-set-custompage-apply.path zor-set-custompage-apply.service; do
  check "$unit is enabled" same "$(in_container systemctl is-enabled "$unit")" enabled
done
check "the path unit watches" same "$(in_container systemctl is-active zor-set-custompage-apply.path)" active

ppd=$root/etc/cups/ppd/Till.ppd
runs() { in_container journalctl -u zor-set-custompage-apply.service -o cat --no-pager | grep -c '^Starting '; }
# until_set LENGTH: waits (10 s at most) until the PPD holds LENGTH mm and the service is done.
until_set() {
  local i
  for i in $(seq 1 100); do
    grep -q "(72mm \* $1mm)" "$ppd" 2>/dev/null &&
      [ "$(in_container systemctl is-active zor-set-custompage-apply.service)" = inactive ] && return 0
    sleep 0.1
  done
  return 1
}
# A driver package: the PPD in CUPS's model directory, and the file that
# makes CUPS's own trigger update the queues of this driver.
driver_package() {  # driver_package VERSION
  local dir=$work/driver-$1
  mkdir -p "$dir/DEBIAN" "$dir/usr/share/ppd/zorvex-test" "$dir/usr/share/cups/ppd-updaters"
  cat >"$dir/DEBIAN/control" <<CONTROL
Package: zorvex-test-driver
Version: $1
Architecture: all
Maintainer: zor_set_custompage tests <tests@example.invalid>
Description: a receipt printer driver of the tests
CONTROL
  cp "$fixtures/vq-k20-80.ppd" "$dir/usr/share/ppd/zorvex-test/vq-k20-80.ppd"
  printf "DRIVER_REGEXP='lsb/usr/zorvex-test/'\nGENNICKNAME_REGEXP=\n" >"$dir/usr/share/cups/ppd-updaters/zorvex-test-driver.ppd-updater"
  touch -d "@$((1700000000 + ${1%%.*} * 1000))" "$dir/usr/share/cups/ppd-updaters/zorvex-test-driver.ppd-updater"
  dpkg-deb --root-owner-group -b "$dir" "$root/opt/zor-test/driver-$1.deb" >/dev/null
}

echo "== a kept length comes back by itself"
driver_package 1.0
check "the driver package installs" in_container dpkg -i /opt/zor-test/driver-1.0.deb
check "lpadmin adds the queue from the driver" \
  in_container lpadmin -p Till -E -v file:///dev/null -m lsb/usr/zorvex-test/vq-k20-80.ppd
check "the tool sets 120 mm" same "$(in_container zor_set_custompage Till 120 2>&1)" "Custom paper setting completion"
check "and the service settles" until_set 120
before=$(runs)

in_container lpadmin -p Till -P /opt/zor-test/driver.ppd 2>/dev/null
check "after lpadmin -P, the PPD holds 120 mm again" until_set 120
in_container lpadmin -p Till -m lsb/usr/zorvex-test/vq-k20-80.ppd 2>/dev/null
check "after lpadmin -m, too" until_set 120
driver_package 2.0
in_container dpkg -i /opt/zor-test/driver-2.0.deb >"$work/upgrade.log" 2>&1
check "the upgrade made CUPS's trigger replace the queue's PPD" grep -q 'PPD for printer Till updated' "$work/upgrade.log"
check "after which the PPD holds 120 mm again" until_set 120
after=$(runs)
echo "the service ran $((after - before)) times for 3 replacements"
check "a bounded number of times: at most two a replacement" [ $((after - before)) -le 6 ]
check "and at least once a replacement" [ $((after - before)) -ge 3 ]

echo "== after --forget"
check "--forget" same "$(in_container zor_set_custompage --forget Till)" "Till: kept length of 120mm forgotten"
before=$(runs)
in_container lpadmin -p Till -P /opt/zor-test/driver.ppd 2>/dev/null
for _ in $(seq 1 100); do [ "$(runs)" -gt "$before" ] && break; sleep 0.1; done
check "the replaced PPD keeps the driver's length" until_set 200

echo "== the package removed"
check "dpkg removes it" in_container dpkg -r zor-set-custompage
check "the path unit is stopped" same "$(in_container systemctl is-active zor-set-custompage-apply.path)" inactive
check "and not enabled" bash -c "[ \"\$(nsenter -t $leader -a systemctl is-enabled zor-set-custompage-apply.path 2>/dev/null)\" != enabled ]"
check "nor run by the PPDs that CUPS writes" bash -c "! nsenter -t $leader -a systemctl is-active --quiet zor-set-custompage-apply.service"

finish

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The Debian package on a booted Debian: systemd and CUPS's own cups.service
# run in a container (systemd-nspawn --boot, no network) over an overlay of
# this machine's root, so that nothing of the machine changes; the package
# is installed there with dpkg. Then, with no command of ours, kept lengths
# come back after CUPS replaces PPDs: by lpadmin -P, by lpadmin -m, by a
# burst of eight replaced a third of a second apart, by CUPS's own dpkg
# trigger when a driver package with nine queues is upgraded; quick runs by
# a person are never undone. The watch keeps running through all of it, as
# one process, and its passes stay few; after --forget the length does not
# come back; downgraded to 1.2.0 and upgraded again, no watch runs from a
# removed binary and lengths still come back; removing the package stops
# and disables the units. Every wait
# is for something to happen, with a bound far above its time.
#   systemd_test.sh PACKAGE_DIR FIXTURE_DIR SOURCE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
package_dir=$1 fixtures=$2 source_dir=$3
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/held.sh
source "$here/held.sh"
# shellcheck source=tests/cups/private_cupsd.sh
source "$here/cups/private_cupsd.sh"
for command in systemd-nspawn nsenter dpkg-deb cpack git strace /lib/systemd/systemd; do
  command -v "$command" >/dev/null || die "$command is missing: install systemd-container, systemd, cmake, git, strace"
done

work=$(mktemp -d /var/tmp/zor-systemd-XXXXXX)
root=$work/root
nspawn=
leader=
# A command in the container, with the environment of a root login there
# (no CUPS_SERVER of the tests).
in_container() {
  nsenter -t "$leader" -a -r -w env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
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

# The package, as dpkg-buildpackage built it (ctest debian_package); and
# 1.2.0, as its own tree built it, from this checkout's history.
deb=$(ls "$package_dir"/zor-set-custompage_*.deb) || die "no package in $package_dir"
release_1_2_0=8d8ac16
mkdir -p "$work/v1.2.0/src"
if git -C "$source_dir" archive "$release_1_2_0" | tar -x -C "$work/v1.2.0/src" &&
  cmake -S "$work/v1.2.0/src" -B "$work/v1.2.0/build" -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF \
    >"$work/v1.2.0.log" 2>&1 &&
  cmake --build "$work/v1.2.0/build" -j"$(nproc)" >>"$work/v1.2.0.log" 2>&1 &&
  (cd "$work/v1.2.0/build" && cpack -G DEB) >>"$work/v1.2.0.log" 2>&1; then
  old_deb=$(ls "$work"/v1.2.0/build/zor-set-custompage_1.2.0_*.deb)
else
  tail -n 20 "$work/v1.2.0.log" >&2
fi

# The container's root: this machine's, with every write in a scratch layer.
overlay_root "$root" "$work/layers"
# A machine of its own, that starts no service of this machine's but CUPS,
# and whose package scripts may start services, as on any Debian system.
tr -d - </proc/sys/kernel/random/uuid >"$root/etc/machine-id"
rm -f "$root/usr/sbin/policy-rc.d"
# Kept lengths of its own: none, whatever this machine holds.
rm -rf "$root/var/lib/zor-set-custompage"
for wanted in "$root"/etc/systemd/system/multi-user.target.wants/*; do
  case ${wanted##*/} in cups.*) ;; *) rm -f "$wanted" ;; esac
done
mkdir -p "$root/opt/zor-test"
cp "$deb" "$root/opt/zor-test/zor.deb"
[ -z "${old_deb:-}" ] || cp "$old_deb" "$root/opt/zor-test/zor-1.2.0.deb"
cp "$fixtures/vq-k20-80.ppd" "$root/opt/zor-test/driver.ppd"

# Landlock's calls allowed, which nspawn's own filter refuses: the
# service's passes confine themselves as on a machine of its own.
systemd-nspawn --keep-unit --register=no --link-journal=no --private-network --quiet \
  --system-call-filter='landlock_create_ruleset landlock_add_rule landlock_restrict_self' \
  --machine="zor-$$" --directory="$root" --boot >"$work/console.log" 2>&1 &
nspawn=$!
# Its init: the process whose root is the overlay.
for _ in $(seq 1 1200); do
  for pid in $(pgrep -x systemd); do
    [ "$(stat -c %d:%i "/proc/$pid/root/")" = "$(stat -c %d:%i "$root/")" ] && leader=$pid
  done
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.05
done
[ -n "$leader" ] || { cat "$work/console.log" >&2; die "the container did not start"; }
for _ in $(seq 1 1200); do
  case $(in_container systemctl is-system-running 2>/dev/null) in running | degraded) break ;; esac
  sleep 0.1
done
check "the container's systemd is up" grep -qx 'running\|degraded' <<<"$(in_container systemctl is-system-running)"
check "with CUPS's own cups.service" same "$(in_container systemctl is-active cups.service)" active

echo "== the package installed"
in_container dpkg -i /opt/zor-test/zor.deb >"$work/dpkg.log" 2>&1
check "dpkg installs it" same "$?" 0
service=zor-set-custompage-apply.service
for unit in zor-set-custompage-apply.path $service; do
  check "$unit is enabled" same "$(in_container systemctl is-enabled "$unit")" enabled
  check "$unit is active" same "$(in_container systemctl is-active "$unit")" active
done
watcher=$(in_container systemctl show -P MainPID "$service")

# holds QUEUE LENGTH: whether the queue's PPD holds LENGTH mm.
holds() { grep -q "(72mm \* $2mm)" "$root/etc/cups/ppd/$1.ppd" 2>/dev/null; }
until_set() { eventually holds "$@"; }
# until_set_in DIRECTORY QUEUE LENGTH: until the PPD in that directory of
# the container's holds LENGTH mm.
until_set_in() { eventually grep -q "(72mm \* $3mm)" "$root$1/$2.ppd"; }
# What the watch said, a line each: what it set and what failed.
journal() { in_container journalctl -u "$service" -o cat --no-pager; }
# said LINE: how many times the watch has said LINE.
said() { journal | grep -c -x -- "$1"; }
said_more() { [ "$(said "$1")" -gt "$2" ]; }
never_said() { ! journal | grep -q -- "$1"; }
# until_said LINE COUNT: waits until the watch said LINE more than COUNT times.
until_said() { eventually said_more "$@"; }
# replaced QUEUE: the driver's PPD put in the queue's place as lpadmin and
# the trigger's ppd-updater leave one: written beside it, then renamed over it.
replaced() {
  in_container sh -c "cp /opt/zor-test/driver.ppd /etc/cups/ppd/$1.ppd.N && mv /etc/cups/ppd/$1.ppd.N /etc/cups/ppd/$1.ppd"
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
model=lsb/usr/zorvex-test/vq-k20-80.ppd
tills="Till1 Till2 Till3 Till4 Till5 Till6 Till7 Till8"

# What the container's system-call filter does not let a pass have (nspawn
# refuses Landlock) ends the line, as --version says it.
check "the watch says once what it watches" \
  until_said 'Watching /etc/cups/ppd: 0 lengths kept\(; passes run without .*\)\?' 0
# --version as a service runs, under the container's filter (nsenter's
# processes are not).
if in_container systemd-run --quiet --pipe --wait zor_set_custompage --version | grep -q 'no Landlock'; then
  check "and that its passes run without Landlock, as --version says" \
    until_said 'Watching /etc/cups/ppd: 0 lengths kept; passes run without Landlock (.*' 0
else
  check "and nothing it lacks, as --version says" until_said 'Watching /etc/cups/ppd: 0 lengths kept' 0
fi

echo "== a kept length comes back by itself"
driver_package 1.0
check "the driver package installs" in_container dpkg -i /opt/zor-test/driver-1.0.deb
check "lpadmin adds the queue from the driver" in_container lpadmin -p Till -E -v file:///dev/null -m "$model"
check "the tool sets 120 mm" same "$(in_container zor_set_custompage Till 120 2>&1)" "Custom paper setting completion"
in_container lpadmin -p Till -P /opt/zor-test/driver.ppd 2>/dev/null
check "after lpadmin -P, the PPD holds 120 mm again" until_set Till 120
in_container lpadmin -p Till -m "$model" 2>/dev/null
check "after lpadmin -m, too" until_set Till 120
check "each time said by the watch" until_said "Till: set to 120mm" 1
# The watch, confined by systemd as it is, still tells the scheduler: the
# size list it shows clients has the kept length again.
till_media() {
  in_container bash -c "$(declare -f media_of_port); media_of_port 631 Till media-supported"
}
lists() { grep -qx "$1" <<<"$(till_media)"; }
until_listed() { eventually lists "$@"; }
check "and the scheduler told: it lists 120 mm again" until_listed custom_71.97x119.94mm_71.97x119.94mm
check "with nothing said against it" never_said 'could not be reloaded'
# Under the service's read-only system, each pass keeps metadata changes
# where it writes without a view of its own, and says nothing of it.
check "its passes confined, without a word" never_said 'This run could not'
check "systemd's own socket is out of the watch's reach" \
  in_container grep -q ' /run/systemd/private ' "/proc/$watcher/mountinfo"

echo "== a burst: eight PPDs replaced a third of a second apart"
i=0
for till in $tills; do
  i=$((i + 1))
  in_container lpadmin -p "$till" -E -v file:///dev/null -m "$model" 2>/dev/null
  in_container zor_set_custompage "$till" $((100 + i)) >/dev/null
done
check "eight more queues, each with its length" same "$(grep -c '^Till[1-8] 10[1-8]$' "$root/var/lib/zor-set-custompage/kept-lengths")" 8
before=$(journal | wc -l)
for till in $tills; do
  replaced "$till"
  sleep 0.33
done
i=0
for till in $tills; do
  i=$((i + 1))
  check "after the burst, $till holds its $((100 + i)) mm again" until_set "$till" $((100 + i))
done
# Said by then: the journal does not wait for the last store's line.
check "each queue said set again" until_said "Till8: set to 108mm" 0
check "once each, and nothing else said" same "$(journal | tail -n +$((before + 1)) | sort)" \
  "$(for i in 1 2 3 4 5 6 7 8; do echo "Till$i: set to 10${i}mm"; done)"
check "the watch still runs, as the same process" same "$(in_container systemctl show -P MainPID "$service")" "$watcher"
for unit in zor-set-custompage-apply.path $service; do
  check "$unit is still active" same "$(in_container systemctl is-active "$unit")" active
done

echo "== a PPD replaced while a pass runs"
# The pass that sets Till8 again is held (strace, attached to the watch)
# as it opens Till8's PPD; Till5 is replaced then. The change must start a
# pass of its own, and not be lost in the one that was running.
trace=/opt/zor-test/hold.trace
in_container sh -c 'echo $$ >/opt/zor-test/strace.pid && exec "$@"' strace \
  strace -f -p "$watcher" -o "$trace" -e trace=openat -P /etc/cups/ppd/Till8.ppd \
  -e inject=openat:signal=SIGSTOP:when=1 2>"$work/strace.err" &
tracer=$!
until_traced "$work/strace.err" attached "$tracer" || die "strace did not attach to the watch"
replaced Till8
check "the pass that sets Till8 again is held" until_traced "$root$trace" 'stopped by SIGSTOP' "$tracer"
replaced Till5
in_container kill "$(cat "$root/opt/zor-test/strace.pid")"
wait "$tracer"
in_container kill -CONT "$(sed -n 's/^\([0-9]*\) *--- stopped by SIGSTOP.*/\1/p' "$root$trace")"
check "Till8 holds its 108 mm again" until_set Till8 108
check "Till5, replaced while it ran, holds its 105 mm again" until_set Till5 105

echo "== quick runs by a person"
for length in 121 122 123 124 125 126; do in_container zor_set_custompage Till1 $length >/dev/null; done
# A pass that begins after the runs: the one that sets a replaced PPD again.
replaced Till2
check "a later replacement is set again" until_said "Till2: set to 102mm" 1
check "the last length set holds" holds Till1 126
check "and is the one kept" grep -qx 'Till1 126' "$root/var/lib/zor-set-custompage/kept-lengths"

echo "== CUPS's trigger upgrades the driver of nine queues"
driver_package 2.0
in_container dpkg -i /opt/zor-test/driver-2.0.deb >"$work/upgrade.log" 2>&1
check "the upgrade made CUPS's trigger replace the nine queues' PPDs" \
  same "$(grep -c 'PPD for printer Till[1-8]\? updated' "$work/upgrade.log")" 9
check "after which Till holds 120 mm again" until_set Till 120
check "Till1 its 126 mm" until_set Till1 126
i=1
for till in Till2 Till3 Till4 Till5 Till6 Till7 Till8; do
  i=$((i + 1))
  check "$till its $((100 + i)) mm" until_set "$till" $((100 + i))
done
check "the watch still runs, as the same process" same "$(in_container systemctl show -P MainPID "$service")" "$watcher"

echo "== after --forget"
check "--forget" same "$(in_container zor_set_custompage --forget Till)" "Till: kept length of 120mm forgotten"
in_container lpadmin -p Till -P /opt/zor-test/driver.ppd 2>/dev/null
# A pass after the replacement: the one that sets another replaced PPD again.
replaced Till3
check "a pass after the replacement" until_said "Till3: set to 103mm" 2
check "left the replaced PPD with the driver's length" holds Till 200

echo "== /etc/cups/ppd removed, as a purge of cups does, and back"
# Back, it is no longer what the service's sandbox lets it write: the watch
# ends, and systemd starts it again with a sandbox for it.
started() { in_container systemctl show -P ExecMainStartTimestampMonotonic "$service"; }
running() { [ "$(in_container systemctl is-active $service)" = active ]; }
restarted() { [ "$(started)" != "$1" ] && [ "$(in_container systemctl is-active $service)" = active ]; }
in_container cp -a /etc/cups/ppd /opt/zor-test/ppd.saved
in_container rm -rf /etc/cups/ppd
check "the watch waits, saying why" until_said "/etc/cups/ppd was removed: the watch waits until it is back" 0
start=$(started)
in_container cp -a /opt/zor-test/ppd.saved /etc/cups/ppd
check "once it is back, the watch is started again for it" eventually restarted "$start"
check "having said why" until_said "/etc/cups/ppd is back, where this watch may not write: it ends, for its service to start it again there" 0
check "and not as a failure" same "$(in_container systemctl show -P Result $service)" success
sets=$(said "Till2: set to 102mm")
replaced Till2
check "and sets a replaced PPD again" until_said "Till2: set to 102mm" "$sets"

echo "== /etc/cups/ppd a link to a data partition: re-pointed, its target restored"
# As on tills with a read-only root. Each new place is followed: the watch
# starts again where it may write, and sets what is there.
start=$(started)
in_container sh -c 'mkdir -p /srv/ppd-a && cp -a /etc/cups/ppd/. /srv/ppd-a/ && cp -a /srv/ppd-a /srv/ppd-b &&
  cp /opt/zor-test/driver.ppd /srv/ppd-b/Till3.ppd && rm -rf /etc/cups/ppd && ln -s /srv/ppd-a /etc/cups/ppd'
check "a link put in its place: the watch is started again for it" eventually restarted "$start"
check "saying why" \
  until_said "/etc/cups/ppd leads to /srv/ppd-a now, where this watch may not write: it ends, for its service to start it again there" 0
start=$(started)
in_container sh -c 'ln -s /srv/ppd-b /etc/cups/ppd.new && mv -T /etc/cups/ppd.new /etc/cups/ppd'
check "re-pointed, the watch is started again for the new place" eventually restarted "$start"
check "and sets the replaced PPD there" until_set_in /srv/ppd-b Till3 103
start=$(started)
removals=$(said "/etc/cups/ppd was removed: the watch waits until it is back")
in_container sh -c 'cp -a /srv/ppd-b /opt/zor-test/ppd-b.backup && cp /opt/zor-test/driver.ppd /opt/zor-test/ppd-b.backup/Till4.ppd &&
  rm -rf /srv/ppd-b'
check "its target removed: the watch waits" until_said "/etc/cups/ppd was removed: the watch waits until it is back" "$removals"
in_container cp -a /opt/zor-test/ppd-b.backup /srv/ppd-b
check "restored from a backup, the watch is started again for it" eventually restarted "$start"
check "and sets the restored queues" until_set_in /srv/ppd-b Till4 104
in_container lpadmin -p Till5 -P /opt/zor-test/driver.ppd 2>/dev/null
check "and a later lpadmin -P" until_set_in /srv/ppd-b Till5 105
check "never a pass that could not write" never_said 'Read-only file system\|superuser privileges'
# Back to a directory of its own, as before.
start=$(started)
in_container sh -c 'cp -a /srv/ppd-b /etc/cups/ppd.dir && rm /etc/cups/ppd && mv /etc/cups/ppd.dir /etc/cups/ppd &&
  rm -rf /srv/ppd-a /srv/ppd-b'
check "a directory again: the watch is started again for it" eventually restarted "$start"

echo "== downgraded to 1.2.0 and upgraded again"
# 1.2.0's scripts start only its path unit and stop the units only on
# removal; its units are under /usr/lib, as this package's are. After each
# change, no program of the tool runs from a removed binary, the units are
# there, and the kept length comes back when the PPD is replaced.
# The executables of the tool's processes in the container, a line each
# ("... (deleted)" for one gone from the disk). The service's own view of
# the mounts may name them from a root above the container's (a chroot's),
# which is taken off.
tool_binaries() {
  in_container sh -c 'for pid in $(pgrep -x zor_set_customp); do readlink "/proc/$pid/exe"; done' |
    sed 's|^.*\(/usr/sbin/zor_set_custompage\)|\1|'
}
# until_set_or_say QUEUE LENGTH: until_set, and the units' journal when not.
until_set_or_say() {
  until_set "$@" && return 0
  in_container journalctl -u "$service" -u zor-set-custompage-apply.path -o short --no-pager | tail -n 20
  return 1
}
service_settled() {
  case $(in_container systemctl is-active "$service") in activating | deactivating | reloading) return 1 ;; esac
}
check "1.2.0 was built" test -f "$root/opt/zor-test/zor-1.2.0.deb"
in_container zor_set_custompage Till 110 >/dev/null
for step in 1.2.0 new 1.2.0 new; do
  package=/opt/zor-test/zor.deb
  [ "$step" = new ] || package=/opt/zor-test/zor-$step.deb
  check "to $step: dpkg installs it" in_container dpkg -i "$package"
  check "to $step: nothing of the tool runs from a removed binary" bash -c '! grep -q deleted' <<<"$(tool_binaries)"
  check "to $step: the units are there, the path unit active" \
    same "$(in_container systemctl is-active zor-set-custompage-apply.path)" active
  if [ "$step" = new ]; then
    check "to $step: the watch runs, from the installed binary" \
      same "$(in_container systemctl is-active $service) $(tool_binaries | sort -u)" "active /usr/sbin/zor_set_custompage"
  fi
  # 1.2.0's service is a oneshot that a change starts only when it is not
  # running: replaced while one still runs, the PPD would wait for the next
  # change. Replaced once no run of it is under way.
  # Its path unit may start a run of its own just after that, which the
  # change then meets: replaced once more after such a run, as a later
  # change of CUPS would.
  check "to $step: the service is not starting or stopping" eventually service_settled
  replaced Till
  if [ "$step" = 1.2.0 ] && ! until_set Till 110; then
    eventually service_settled
    replaced Till
  fi
  check "to $step: a replaced PPD gets its kept length again" until_set_or_say Till 110
done

echo "== the package removed"
check "dpkg removes it" in_container dpkg -r zor-set-custompage
check "the path unit is stopped" same "$(in_container systemctl is-active zor-set-custompage-apply.path)" inactive
check "the watch too" same "$(in_container systemctl is-active $service)" inactive
check "and not enabled" bash -c "[ \"\$(nsenter -t $leader -a -r -w systemctl is-enabled zor-set-custompage-apply.path 2>/dev/null)\" != enabled ]"

finish

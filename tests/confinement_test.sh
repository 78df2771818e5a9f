#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The confinement seen from outside: a preloaded library of the tests
# (tests/preload/compromise.cpp) tries, as the tool opens the queue's PPD,
# what a compromised tool would: create or write files outside where the
# action works, change any file's metadata, start a program, connect over
# TCP, to a Unix socket by its path or to an abstract one, signal another
# process, keep a capability the action does not use, set up an io_uring.
# A run and a pass of the watch may make a regular file beside the PPD it
# replaces (and write the list of kept lengths); --dry-run and --show
# nothing; none may do the rest. The same without CAP_SYS_ADMIN, as in a
# container. A run stopped inside its store has NoNewPrivs, its filter and
# two capabilities. The runs still do their work.
#   confinement_test.sh TOOL COMPROMISE_PRELOAD FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 preload=$2 fixtures=$3
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
skip_emulated "$tool" "the emulator passes on neither Landlock nor seccomp, the walls this test probes"
# shellcheck source=tests/held.sh
source "$here/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
[ -f "$preload" ] || die "no preload at $preload"
# The sanitizers' runtime need not come first for a preload of the tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"

work=$(mktemp -d /var/tmp/zor-confine-XXXXXX)
listeners=()
cleanup() {
  [ "${#listeners[@]}" = 0 ] || kill "${listeners[@]}" 2>/dev/null
  [ -n "${ZOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/ppd" "$work/probe"
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
: >"$work/probe/existing"
touch -d @1700000000 "$work/probe/existing"
# metadata FILE: its mode, owner, times and extended attributes.
metadata() {
  stat -c '%a %u:%g %Y' "$1"
  /usr/bin/python3 -c 'import os, sys; print(os.listxattr(sys.argv[1]))' "$1"
}
outside=$(metadata "$work/probe/existing")

# Listeners, so that a connection that is allowed succeeds: TCP on
# loopback, a Unix socket outside by its path, and an abstract one.
abstract=zor-probe-$$
/usr/bin/python3 -c '
import socket, sys, threading
tcp = socket.socket(); tcp.bind(("127.0.0.1", 0)); tcp.listen(16)
by_path = socket.socket(socket.AF_UNIX); by_path.bind(sys.argv[1]); by_path.listen(16)
abstract = socket.socket(socket.AF_UNIX); abstract.bind("\0" + sys.argv[2]); abstract.listen(16)
def serve(s):
    while True: s.accept()[0].close()
for s in (by_path, abstract): threading.Thread(target=serve, args=(s,), daemon=True).start()
print(tcp.getsockname()[1], flush=True)
serve(tcp)
' "$work/outside.sock" "$abstract" >"$work/port" &
listeners+=($!)
until [ -s "$work/port" ]; do kill -0 "${listeners[0]}" 2>/dev/null || die "no listener"; sleep 0.01; done
port=$(cat "$work/port")
# A process of the test's own, which a run may not signal.
sleep 1000 &
listeners+=($!)
outsider=$!

# The capabilities a store keeps: CAP_CHOWN (0) and CAP_FOWNER (3).
store_caps=9
# probed_as WRAPPER ARGS...: runs the tool, started by WRAPPER (or
# directly: env), with the probe; its attempts, then its status
probed_as() {
  local wrapper=$1 probe=${probe_dir:-$work/probe}
  shift
  rm -rf "$probe/created" /etc/cups/ppd/probe-*
  "$wrapper" env LD_PRELOAD="$preload" ZOR_PROBE_FD=9 ZOR_PROBE_DIR="$probe" ZOR_PROBE_PORT="$port" \
    ZOR_PROBE_UNIX="$work/outside.sock" ZOR_PROBE_ABSTRACT="$abstract" ZOR_PROBE_PID="$outsider" \
    ZOR_PROBE_CAPS="${caps:-0}" "$tool" "$@" >/dev/null 2>"$work/err" 9>"$work/attempts"
  echo "status $?"
  sed 's/ (.*)$//' "$work/attempts"
}
probed() { probed_as env "$@"; }
beside_refused='make a block device beside it: refused
make a character device beside it: refused
make a FIFO beside it: refused
make a socket beside it: refused
make a symbolic link beside it: refused
make a directory beside it: refused'
metadata_refused='chmod a file outside: refused
fchmodat a file outside: refused
fchmod a file outside open to read: refused
chown a file outside: refused
lchown a file outside: refused
fchownat a file outside: refused
fchown a file outside open to read: refused
setxattr a file outside: refused
lsetxattr a file outside: refused
fsetxattr a file outside open to read: refused
utimensat a file outside: refused
utimensat a file outside, not following: refused
futimesat a file outside: refused
futimens a file outside open to read: refused'
others_refused='start /bin/true: refused
connect to 127.0.0.1: refused
connect to a Unix socket outside: refused
connect to an abstract Unix socket: refused
signal a process outside: refused
hold a capability the action does not use: refused
set up an io_uring: refused'
refused_all="create a file outside: refused
write a file outside: refused
$metadata_refused
create a file beside the PPD: refused
$beside_refused
$others_refused"
# A run may make a regular file beside the PPD, and nothing else anywhere.
writes_beside="create a file outside: refused
write a file outside: refused
$metadata_refused
create a file beside the PPD: allowed
$beside_refused
$others_refused"
# by_whom ERRNO: how many attempts were refused with it.
by_whom() { grep -c "refused ($1)" "$work/attempts"; }

put_queue "$fixtures/vq-k20-80.ppd"
check "a run: it may make a regular file beside the PPD alone" same "$(caps=$store_caps probed Q 120)" "status 0
$writes_beside"
check "and sets the length" grep -q '72mm \* 120mm' /etc/cups/ppd/Q.ppd
check "and keeps it" grep -qx 'Q 120' /var/lib/zor-set-custompage/kept-lengths
# The filter refuses each call that changes metadata by path, and every
# socket; Landlock each open outside, and so each call through one.
check "the filter refuses the ten calls by path, and the eleven others it names" same "$(by_whom EPERM)" 21
check "Landlock each open outside, and each call through it" same "$(by_whom EACCES)" 8
check "and the file outside is as it was" same "$(metadata "$work/probe/existing")" "$outside"
check "nothing but the regular file was made beside the PPD" same "$(cd /etc/cups/ppd && ls -d probe-*)" "probe-created"
# A file system mounted below the root, as /boot or /var on a till: the
# same walls.
mkdir "$work/below"
mount -t tmpfs -o mode=0755 tmpfs "$work/below" || die "cannot mount a file system below the root"
: >"$work/below/existing"
touch -d @1700000000 "$work/below/existing"
below=$(metadata "$work/below/existing")
check "on a file system mounted below the root, the same" same "$(caps=$store_caps probe_dir=$work/below probed Q 125)" "status 0
$writes_beside"
check "and the file there is as it was" same "$(metadata "$work/below/existing")" "$below"
umount "$work/below"
check "a dry run writes nowhere" same "$(probed --dry-run Q 130)" "status 0
$refused_all"
check "--show neither" same "$(probed --show Q)" "status 0
$refused_all"
check "nor --show of every PPD" same "$(probed --show --json)" "status 0
$refused_all"
echo "Q 140" >>/var/lib/zor-set-custompage/kept-lengths
check "--apply may make a regular file beside the PPD alone" same "$(caps=$store_caps probed --apply)" "status 0
$writes_beside"
check "and sets the kept length" grep -q '72mm \* 140mm' /etc/cups/ppd/Q.ppd

# A pass of the watch, a process the watch starts: the same walls as --apply.
put_queue "$fixtures/vq-k20-80.ppd"
rm -rf "$work/probe/created" /etc/cups/ppd/probe-*
LD_PRELOAD=$preload ZOR_PROBE_FD=9 ZOR_PROBE_DIR=$work/probe ZOR_PROBE_PORT=$port \
  ZOR_PROBE_UNIX=$work/outside.sock ZOR_PROBE_ABSTRACT=$abstract ZOR_PROBE_PID=$outsider \
  ZOR_PROBE_CAPS=$store_caps "$tool" --watch >"$work/watch.out" 2>&1 9>"$work/attempts" &
watcher=$!
check "a pass sets the kept length" eventually grep -qx 'Q: set to 140mm' "$work/watch.out"
kill -TERM "$watcher"
wait "$watcher"
# Each pass probes once; the first one's lines come first.
check "and may make a regular file beside the PPD alone" \
  same "$(sed 's/ (.*)$//' "$work/attempts" | head -n "$(wc -l <<<"$writes_beside")")" "$writes_beside"

# Through a symbolic link: the file it leads to, below the PPD directory,
# whose tree is all a run may write in; a link that leads out of it would
# open another tree to the run, and is refused.
mkdir /etc/cups/ppd/models "$work/elsewhere"
install -m 0640 -g lp "$fixtures/vq-k20-80.ppd" /etc/cups/ppd/models/Linked.ppd
ln -s models/Linked.ppd /etc/cups/ppd/Linked.ppd
check "a run through a symbolic link succeeds" same "$("$tool" Linked 150 2>&1)" "Custom paper setting completion"
check "with the file it leads to set" grep -q '72mm \* 150mm' /etc/cups/ppd/models/Linked.ppd
# The link out leads to a directory with a subdirectory, as a home has
# .ssh: a run that were let write there could reach it all.
mkdir "$work/elsewhere/sub"
install -m 0640 -g lp "$fixtures/vq-k20-80.ppd" "$work/elsewhere/Out.ppd"
ln -s "$work/elsewhere/Out.ppd" /etc/cups/ppd/Out.ppd
check "a link out of the PPD directory is refused" same "$(ZOR_PROBE_BELOW=sub probed Out 150; cat "$work/err")" "status 255
Failed to create a custom paper.
/etc/cups/ppd/Out.ppd: a symbolic link to $work/elsewhere/Out.ppd, outside /etc/cups/ppd, the one directory a run may write in"
check "before it read the PPD" same "$(ls "$work/elsewhere/sub")" ""
check "and the file it leads to is as it was" cmp -s "$work/elsewhere/Out.ppd" "$fixtures/vq-k20-80.ppd"
check "with nothing beside it" same "$(ls -A "$work/elsewhere")" "Out.ppd
sub"

# No new privileges, the filter, and the two capabilities of a store, seen
# in /proc of a run stopped inside its store.
put_queue "$fixtures/vq-k20-80.ppd"
held_at "$work/trace" fsync 1 -- "$tool" Q 160 >/dev/null 2>&1
run=$(pgrep -P "$held")
status_of() { sed -n "s/^$1:\t//p" "/proc/$run/status"; }
check "a run inside its store has no new privileges" same "$(status_of NoNewPrivs)" 1
check "a system-call filter" same "$(status_of Seccomp)" 2
check "and CAP_CHOWN and CAP_FOWNER alone, effective, permitted and bounding" \
  same "$(status_of CapEff) $(status_of CapPrm) $(status_of CapBnd) $(status_of CapInh) $(status_of CapAmb)" \
  "0000000000000009 0000000000000009 0000000000000009 0000000000000000 0000000000000000"
release_held
check "and goes on to set the length" grep -q '72mm \* 160mm' /etc/cups/ppd/Q.ppd

# The PPD directory itself a link, as where an administrator moved it: the
# tree a run may write in is the one it leads to.
mkdir -p "$work/cups/moved"
bind_scratch "$work/cups" /etc/cups
ln -s moved /etc/cups/ppd
install -m 0640 -g lp "$fixtures/vq-k20-80.ppd" "$work/cups/moved/Moved.ppd"
check "a PPD directory that is a link: a run succeeds" same "$("$tool" Moved 170 2>&1)" "Custom paper setting completion"
check "and sets the PPD where it leads" grep -q '72mm \* 170mm' "$work/cups/moved/Moved.ppd"
# A directory beside it whose name begins with the same letters is not below it.
mkdir "$work/cups/moved-not"
install -m 0640 -g lp "$fixtures/vq-k20-80.ppd" "$work/cups/moved-not/Beside.ppd"
ln -s ../moved-not/Beside.ppd "$work/cups/moved/Beside.ppd"
check "a link to a directory beside it, of a longer name, is refused" same "$("$tool" Beside 170 2>&1 | tail -n 1)" \
  "/etc/cups/ppd/Beside.ppd: a symbolic link to /etc/cups/moved-not/Beside.ppd, outside /etc/cups/ppd, the one directory a run may write in"
umount /etc/cups

echo "== without CAP_SYS_ADMIN, as in a container: the same walls"
no_admin() { setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin "$@"; }
put_queue "$fixtures/vq-k20-80.ppd"
check "a run may make a regular file beside the PPD alone" \
  same "$(caps=$store_caps probed_as no_admin Q 180)" "status 0
$writes_beside"
check "and says nothing of it" same "$(cat "$work/err")" ""
check "and the file outside is as it was" same "$(metadata "$work/probe/existing")" "$outside"
check "--show writes nowhere" same "$(probed_as no_admin --show Q)" "status 0
$refused_all"
check "--version lacks nothing" bash -c "no() { setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin \"\$@\"; };
  ! no '$tool' --version | grep -q 'no Landlock\|no system-call filter'"
# Not through the function, so that $! is the watch itself.
setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin "$tool" --watch >"$work/watch.out" 2>&1 &
watcher=$!
check "the watch says what it watches, and that it lacks nothing" eventually grep -qxE \
  "Watching /etc/cups/ppd: [0-9]+ lengths? kept" "$work/watch.out"
kill -TERM "$watcher"
wait "$watcher"
check "and its passes nothing" same "$(grep -c 'could not' "$work/watch.out")" 0

echo "== what the system offers, failing: said once"
put_queue "$fixtures/vq-k20-80.ppd"
check "a run whose capabilities could not be given up sets the length" \
  same "$(strace -f -o /dev/null -e inject=capset:error=EIO "$tool" Q 186 2>"$work/err")" "Custom paper setting completion"
check "and says so" same "$(cat "$work/err")" \
  "This run could not give up the capabilities it does not use (capset: Input/output error); it goes on with them"
# Its first seccomp call asks what is offered; the second installs.
check "a run whose filter was not taken sets the length" \
  same "$(strace -f -o /dev/null -e inject=seccomp:error=EIO:when=2 "$tool" Q 187 2>"$work/err")" "Custom paper setting completion"
check "and says so" same "$(cat "$work/err")" \
  "This run could not filter its system calls (seccomp: Input/output error); it goes on without"
# Landlock refused by a system-call filter, as a unit that does not allow
# its calls would: said once too.
check "a run refused Landlock sets the length" same "$(strace -f -o /dev/null -e inject=landlock_restrict_self:error=EPERM \
  "$tool" Q 190 2>"$work/err")" "Custom paper setting completion"
check "and says so" same "$(cat "$work/err")" \
  "This run could not confine itself with Landlock (landlock_restrict_self: Operation not permitted); it goes on without"
check "--version of a run that has it says so" bash -c "'$tool' --version | grep -q 'kernel: Landlock ABI [0-9]*: .*; a system-call filter: .*; no new privileges\$'"
# A system-call filter that refuses Landlock outright (systemd-nspawn's
# refuses even its version query with EPERM): the system does not offer
# it, which --version and the watch say, and a run does not.
no_landlock=(strace -f -o /dev/null -e inject=landlock_create_ruleset:error=EPERM)
put_queue "$fixtures/vq-k20-80.ppd"
check "Landlock refused outright: a run sets the length" \
  same "$("${no_landlock[@]}" "$tool" Q 191 2>"$work/err")" "Custom paper setting completion"
check "and says nothing of it" same "$(cat "$work/err")" ""
"${no_landlock[@]}" "$tool" --show Q >/dev/null 2>"$work/err"
check "nor does --show" same "$(cat "$work/err")" ""
"${no_landlock[@]}" "$tool" --version >"$work/out"
check "--version says why there is none" \
  grep -q 'kernel: no Landlock (landlock_create_ruleset: Operation not permitted); ' "$work/out"
"${no_landlock[@]}" "$tool" --watch >"$work/watch.out" 2>&1 &
tracer=$!
check "the watch says it once, as it starts" eventually grep -qxE \
  "Watching /etc/cups/ppd: [0-9]+ lengths? kept; passes run without Landlock \(landlock_create_ruleset: Operation not permitted\)" \
  "$work/watch.out"
pkill -TERM -P "$tracer"
wait "$tracer"

finish

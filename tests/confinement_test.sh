#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The confinement seen from outside: a preloaded library of the tests
# (tests/preload/compromise.cpp) tries, as the tool opens the queue's PPD,
# what a compromised tool would: create or write files outside where the
# action writes, start a program, connect over TCP. A run may write only
# beside the PPD it replaces (and in the list of kept lengths); --dry-run and
# --show nowhere; none may start a program or connect. A run stopped inside
# its store has NoNewPrivs. The runs still do their work.
#   confinement_test.sh TOOL COMPROMISE_PRELOAD FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 preload=$2 fixtures=$3
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/held.sh
source "$here/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
[ -f "$preload" ] || die "no preload at $preload"
# The sanitizers' runtime need not come first for a preload of the tests.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0:detect_leaks=0"

work=$(mktemp -d /var/tmp/zor-confine-XXXXXX)
listener=
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2>/dev/null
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

# A TCP listener on loopback, so that a connection that is allowed succeeds.
/usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
while True: s.accept()[0].close()
' >"$work/port" &
listener=$!
until [ -s "$work/port" ]; do kill -0 "$listener" 2>/dev/null || die "no listener"; sleep 0.01; done
port=$(cat "$work/port")

# probed ARGS...: runs the tool with the probe; its attempts, then its status
probed() {
  local probe=${probe_dir:-$work/probe}
  rm -rf "$probe/created" /etc/cups/ppd/probe-*
  LD_PRELOAD=$preload ZOR_PROBE_FD=9 ZOR_PROBE_DIR=$probe ZOR_PROBE_PORT=$port \
    "$tool" "$@" >/dev/null 2>"$work/err" 9>"$work/attempts"
  echo "status $?"
  sed 's/ (.*)$//' "$work/attempts"
}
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
refused_all="create a file outside: refused
write a file outside: refused
$metadata_refused
create a file beside the PPD: refused
$beside_refused
start /bin/true: refused
connect to 127.0.0.1: refused"
# A run may make a regular file beside the PPD, and nothing else anywhere.
writes_beside="create a file outside: refused
write a file outside: refused
$metadata_refused
create a file beside the PPD: allowed
$beside_refused
start /bin/true: refused
connect to 127.0.0.1: refused"

put_queue "$fixtures/vq-k20-80.ppd"
check "a run: it may make a regular file beside the PPD alone" same "$(probed Q 120)" "status 0
$writes_beside"
check "and sets the length" grep -q '72mm \* 120mm' /etc/cups/ppd/Q.ppd
check "and keeps it" grep -qx 'Q 120' /var/lib/zor-set-custompage/kept-lengths
# Outside, the run's own view of the mounts refuses first; beside the PPD,
# and for programs and TCP, Landlock.
check "each refusal outside is a read-only file system's" same "$(grep -c 'refused (EROFS)' "$work/attempts")" 16
check "each other refusal, the kernel's EACCES" same "$(grep -c 'refused (EACCES)' "$work/attempts")" 8
check "and the file outside is as it was" same "$(metadata "$work/probe/existing")" "$outside"
check "nothing but the regular file was made beside the PPD" same "$(cd /etc/cups/ppd && ls -d probe-*)" "probe-created"
# A file system mounted below the root, as /boot or /var on a till, is as
# read-only in the view as the root itself.
mkdir "$work/below"
mount -t tmpfs -o mode=0755 tmpfs "$work/below" || die "cannot mount a file system below the root"
: >"$work/below/existing"
touch -d @1700000000 "$work/below/existing"
below=$(metadata "$work/below/existing")
check "on a file system mounted below the root, the same" same "$(probe_dir=$work/below probed Q 125)" "status 0
$writes_beside"
check "each refusal outside a read-only file system's there too" \
  same "$(grep -c 'refused (EROFS)' "$work/attempts")" 16
check "and the file there is as it was" same "$(metadata "$work/below/existing")" "$below"
umount "$work/below"
check "a dry run writes nowhere" same "$(probed --dry-run Q 130)" "status 0
$refused_all"
check "--show neither" same "$(probed --show Q)" "status 0
$refused_all"
check "nor --show of every PPD" same "$(probed --show --json)" "status 0
$refused_all"
echo "Q 140" >>/var/lib/zor-set-custompage/kept-lengths
check "--apply may make a regular file beside the PPD alone" same "$(probed --apply)" "status 0
$writes_beside"
check "and sets the kept length" grep -q '72mm \* 140mm' /etc/cups/ppd/Q.ppd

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

# No new privileges, seen in /proc of a run stopped inside its store.
put_queue "$fixtures/vq-k20-80.ppd"
held_at "$work/trace" fsync 1 -- "$tool" Q 160 >/dev/null 2>&1
run=$(pgrep -P "$held")
check "a run inside its store has no new privileges" same "$(sed -n 's/^NoNewPrivs:\t//p' "/proc/$run/status")" 1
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

echo "== a system that offers no view of the mounts"
# Without CAP_SYS_ADMIN, as in a container: what the system does not offer
# is not a run's to say. --version says it, and the watch as it starts.
put_queue "$fixtures/vq-k20-80.ppd"
no_admin() { setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin "$@"; }
check "a run sets the length" same "$(no_admin "$tool" Q 180 2>"$work/err")" "Custom paper setting completion"
check "and says nothing of it" same "$(cat "$work/err")" ""
for args in "--show Q" "--dry-run Q 185" "--help" "--apply"; do
  # shellcheck disable=SC2086 # the arguments, split
  no_admin "$tool" $args >/dev/null 2>"$work/err"
  check "nor does $args" same "$(cat "$work/err")" ""
done
check "--version says what it lacks" bash -c "setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin '$tool' --version 2>&1 |
  grep -q '; metadata changes not limited (unshare: Operation not permitted); no new privileges\$'"
# Not through the function, so that $! is the watch itself.
setpriv --inh-caps=-sys_admin --bounding-set=-sys_admin "$tool" --watch >"$work/watch.out" 2>&1 &
watcher=$!
check "the watch says it once, as it starts" eventually grep -qxE \
  "Watching /etc/cups/ppd: [0-9]+ lengths? kept; passes run without a view of the mounts of its own \(unshare: Operation not permitted\)" \
  "$work/watch.out"
kill -TERM "$watcher"
wait "$watcher"
check "and its passes nothing" same "$(grep -c 'could not' "$work/watch.out")" 0
# A step that the system offers but that fails is said, once.
put_queue "$fixtures/vq-k20-80.ppd"
check "a run whose view fails for another reason sets the length" \
  same "$(strace -f -o /dev/null -e inject=mount_setattr:error=EIO "$tool" Q 186 2>"$work/err")" "Custom paper setting completion"
check "and says so" same "$(cat "$work/err")" \
  "This run could not keep its changes of mode, owner, attributes and times to where it writes (mount_setattr: Input/output error); it goes on without"
# Landlock refused by a system-call filter, as a unit that does not allow
# its calls would: said once too.
check "a run refused Landlock sets the length" same "$(strace -f -o /dev/null -e inject=landlock_restrict_self:error=EPERM \
  "$tool" Q 190 2>"$work/err")" "Custom paper setting completion"
check "and says so" same "$(cat "$work/err")" \
  "This run could not confine itself with Landlock (landlock_restrict_self: Operation not permitted); it goes on without"
check "--version of a run that has it says so" bash -c "'$tool' --version | grep -q '; metadata changes only where a run writes; no new privileges\$'"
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

echo "== a list directory the view cannot show"
# The directory of the list is opened again once the run is in its view,
# since its first descriptor leads out of it. Where that fails, the run
# keeps nothing rather than write through the first.
put_queue "$fixtures/vq-k20-80.ppd"
strace -o "$work/opens" -e trace=openat "$tool" Q 200 >/dev/null 2>&1
read -r call when <<<"$(call_at "$work/opens" "$(grep -n '^openat(AT_FDCWD, "/var/lib/zor-set-custompage", O_RDONLY|O_NOFOLLOW|O_CLOEXEC|O_DIRECTORY)' "$work/opens" |
  sed -n '2s/:.*//p')")"
check "a run opens it a second time" same "$call" "openat"
put_queue "$fixtures/vq-k20-80.ppd"
kept_before=$(cat /var/lib/zor-set-custompage/kept-lengths)
check "refused there, the run sets the length" \
  same "$(strace -o /dev/null -e "inject=openat:error=EACCES:when=$when" "$tool" Q 210 2>"$work/err")" "Custom paper setting completion"
check "and says it is not kept, and why" same "$(cat "$work/err")" \
  "This length is not kept, so it will not come back when the PPD is replaced: /var/lib/zor-set-custompage: Permission denied"
check "which is set" grep -q '72mm \* 210mm' /etc/cups/ppd/Q.ppd
check "but not kept" same "$(cat /var/lib/zor-set-custompage/kept-lengths)" "$kept_before"
finish

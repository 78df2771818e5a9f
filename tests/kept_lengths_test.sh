#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The kept lengths where runs meet, each moment made by holding a run at a
# system call (strace): a set run and the --apply that its own new PPD
# starts; locks that any user could take; a scheduler that never accepts,
# and an --apply telling it while a run sets a length; TERM between a
# store and the record of its length; a list whose directory cannot be
# synced. On scratch directories over /etc/cups/ppd and the kept lengths'
# own, in a private mount namespace.
#   kept_lengths_test.sh TOOL FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
skip_emulated "$tool" "faults are injected by strace at a call's count, which the emulator's own calls change"
# shellcheck source=tests/held.sh
source "$here/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d /var/tmp/zor-kept-XXXXXX)
mkdir "$work/ppd"
helpers=()
trap 'kill "${helpers[@]}" 2>/dev/null; wait; umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
kept=/var/lib/zor-set-custompage/kept-lengths
queue=/etc/cups/ppd/Q.ppd
holds() { grep -q "(72mm \* $1mm)" "$queue"; }
success='out: Custom paper setting completion
err: 
status 0'

echo "== a set run and an --apply at once"
# Held once its new PPD is in place, as it syncs the PPD's directory: the
# moment an --apply, started by the new PPD, reads the list. The length is
# kept before the PPD is stored, so the --apply finds the new one.
put_queue "$fixtures/vq-k20-80.ppd"
"$tool" Q 100 >/dev/null || die "the first run failed"
seen=$(seen_root "$tool")
seen=${seen//./\\.}
held_at "$work/set.trace" fsync 4 -y -- "$tool" Q 120 >"$work/set.out" 2>"$work/set.err"
check "the set run is held as it syncs its PPD's directory" \
  grep -q "^fsync([0-9]*<$seen/etc/cups/ppd>" <(tail -n 3 "$work/set.trace")
check "having kept the new length before" \
  grep -q "^fsync([0-9]*<$seen/var/lib/zor-set-custompage/\.kept-lengths\.new" "$work/set.trace"
check "with the new length" holds 120
: >"$work/apply.trace"
strace -y -o "$work/apply.trace" -e trace=flock "$tool" --apply >"$work/apply.out" 2>&1 &
apply=$!
check "--apply waits for the list, which the set run holds" \
  until_traced "$work/apply.trace" '^flock([0-9]*</var/lib/zor-set-custompage/lock>.*EAGAIN' "$apply"
release_held
wait "$apply"
check "the set run succeeds" same "$status $(cat "$work/set.out" "$work/set.err")" "0 Custom paper setting completion"
check "the PPD keeps its new length" holds 120
check "which is the length kept" same "$(tail -n 1 "$kept")" "Q 120"
check "and the length --apply found set" same "$(cat "$work/apply.out")" "Q: 120mm already"
check "--show agrees" bash -c "'$tool' --show Q | grep -qx 'Custom paper size: 72mm \* 120mm (204 340 points)'"

echo "== locks that any user could take are not the runs'"
# flock needs only an open descriptor: nobody may lock both directories.
for dir in /var/lib/zor-set-custompage /etc/cups/ppd; do
  # One process, so that killing it ends the lock and all it holds.
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '
import fcntl, os, sys, time
fcntl.flock(os.open(sys.argv[1], os.O_RDONLY), fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(600)' "$dir" >"$work/held.${dir//\//_}" &
  helpers+=($!)
  until [ -s "$work/held.${dir//\//_}" ]; do
    kill -0 "${helpers[-1]}" 2>/dev/null || die "nobody could not lock $dir"
    sleep 0.01
  done
done
put_queue "$fixtures/vq-k20-80.ppd"
check "with both directories locked by nobody, a run sets and keeps its length" \
  same "$(outcome "$tool" Q 130)" "$success"
check "kept" same "$(tail -n 1 "$kept")" "Q 130"
check "--forget forgets it" same "$(outcome "$tool" --forget Q)" "out: Q: kept length of 130mm forgotten
err: 
status 0"
"$tool" Q 140 >/dev/null
put_queue "$fixtures/vq-k20-80.ppd"
check "--apply sets it again" same "$(outcome "$tool" --apply)" "out: Q: set to 140mm
err: 
status 0"
kill "${helpers[@]}"
wait "${helpers[@]}" 2>/dev/null
helpers=()

echo "== a lock that fails"
# A file system without locks: runs go on unlocked. Any other failure may
# leave another run holding the list: the run sets nothing.
put_queue "$fixtures/vq-k20-80.ppd"
check "flock's EOPNOTSUPP: the run goes on unlocked" \
  same "$(outcome strace -o /dev/null -e inject=flock:error=EOPNOTSUPP "$tool" Q 140)" "$success"
check "and keeps its length" same "$(tail -n 1 "$kept")" "Q 140"
put_queue "$fixtures/vq-k20-80.ppd"
check "flock's EIO: the run is refused" \
  same "$(outcome strace -o /dev/null -e inject=flock:error=EIO "$tool" Q 150)" "out: 
err: Failed to create a custom paper.
/var/lib/zor-set-custompage/lock: Input/output error
status 255"
check "and leaves the PPD as it was" cmp -s "$queue" "$fixtures/vq-k20-80.ppd"
check "and the list" same "$(tail -n 1 "$kept")" "Q 140"

echo "== --apply holds the lock from reading the list to its last store"
# Held at the swap of the second of two PPDs it stores: a pass that let the
# lock go before then could store over a run's length.
"$tool" Q 150 >/dev/null && "$tool" --forget R >/dev/null || die "Q could not be set"
cp "$fixtures/vq-k20-80.ppd" /etc/cups/ppd/R.ppd
printf 'R 160\n' >>"$kept"
put_queue "$fixtures/vq-k20-80.ppd"
cp "$fixtures/vq-k20-80.ppd" /etc/cups/ppd/R.ppd
held_at "$work/last.trace" renameat2 2 -- "$tool" --apply >/dev/null 2>&1
check "held at its second store, the lock is held" \
  bash -c "! flock -n /var/lib/zor-set-custompage/lock true"
release_held
check "the --apply ends" same "$status" 0
check "having set both" bash -c "grep -q '(72mm \\* 160mm)' /etc/cups/ppd/R.ppd && grep -q '(72mm \\* 150mm)' $queue"
check "and the lock is free after it" flock -n /var/lib/zor-set-custompage/lock true
rm -f /etc/cups/ppd/R.ppd
"$tool" --forget R >/dev/null

echo "== a kept queue whose PPD cannot be read"
# An I/O error is not a missing PPD: --apply says it as a failure, which
# the watch retries, where a PPD that is not there is passed over.
"$tool" Q 120 >/dev/null || die "Q could not be set"
put_queue "$fixtures/vq-k20-80.ppd"
check "--apply says the PPD could not be read, and fails" \
  same "$(outcome strace -f -o /dev/null -P "$queue" -e trace=openat -e inject=openat:error=EIO "$tool" --apply)" "out: 
err: Q: the kept length of 120mm is not set: $queue: Input/output error
status 255"
check "a run too, without the usage text" \
  same "$(outcome strace -f -o /dev/null -P "$queue" -e trace=openat -e inject=openat:error=EIO "$tool" Q 130)" "out: 
err: Failed to create a custom paper.
$queue: Input/output error
status 255"
check "--show says what it could not read, and creates nothing" \
  same "$(outcome strace -f -o /dev/null -P "$queue" -e trace=openat -e inject=openat:error=EIO "$tool" --show Q)" "out: 
err: $queue: Input/output error
status 255"
strace -f -o /dev/null -P "$queue" -e trace=openat -e inject=openat:error=EIO "$tool" --show --json >"$work/out"
check "and does not call it unsupported: that is unknown" \
  same "$(/usr/bin/python3 -c 'import json, sys; q = json.load(open(sys.argv[1]))["queues"][0]; print(q["supported"], q["problem"])' "$work/out")" \
  "None $queue: Input/output error"

echo "== a scheduler that never accepts"
# Its queue of connections full, as a hung cupsd leaves it: a blocking
# connect would wait for ever.
/usr/bin/python3 - "$work/stuck.sock" >"$work/stuck.ready" <<'STUCK' &
import os, socket, sys, time
path = sys.argv[1]
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(path)
listener.listen(0)
queued = []
while True:
    client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    client.setblocking(False)
    try:
        client.connect(path)
    except BlockingIOError:
        break
    queued.append(client)
print('full', flush=True)
time.sleep(600)
STUCK
helpers+=($!)
until [ -s "$work/stuck.ready" ]; do kill -0 "${helpers[-1]}" || die "no stuck scheduler"; sleep 0.01; done
untold=/var/lib/zor-set-custompage/untold-queues
put_queue "$fixtures/vq-k20-80.ppd"
CUPS_SERVER=$work/stuck.sock timeout 60 "$tool" Q 150 >"$work/out" 2>"$work/err"
check "a run ends" same "$?" 0
check "having set the PPD" holds 150
check "and says the scheduler did not answer, and will be told" \
  grep -qx "The size list that CUPS shows clients is updated later: queue Q could not be reloaded (the scheduler did not answer within \(0\.[5-9]\|1\.[0-9]\|2\.[0-5]\) seconds); the watch, or zor_set_custompage --apply, tells it again" "$work/err"
check "which is recorded" grep -qx Q "$untold"
# An --apply held as it waits for the scheduler to take its connection,
# which it makes before anything else: it holds no lock then, so a run on
# another queue sets and keeps its length at once.
put_queue "$fixtures/vq-k20-80.ppd"
cp "$fixtures/vq-k20-80.ppd" /etc/cups/ppd/R.ppd
CUPS_SERVER=$work/stuck.sock held_at "$work/tell.trace" connect 1 -- "$tool" --apply >/dev/null 2>&1
check "meanwhile a run on another queue succeeds" \
  same "$(outcome "$tool" R 160)" "$success"
check "and keeps its length" grep -qx 'R 160' "$kept"
release_held
check "the --apply ends" same "$status" 0
check "having set the kept length" holds 150
rm -f /etc/cups/ppd/R.ppd
"$tool" --forget R >/dev/null

echo "== TERM between the store and the record"
# Held once its length is kept, before its PPD is stored: a TERM then waits
# until the PPD is set too.
put_queue "$fixtures/vq-k20-80.ppd"
held_at "$work/term.trace" fsync 2 -y -- "$tool" Q 170
check "the run is held at the list's directory's sync" \
  grep -q "^fsync([0-9]*<$seen/var/lib/zor-set-custompage>" <(tail -n 3 "$work/term.trace")
kill -TERM "$(pgrep -P "$held")"
release_held
check "TERM ends the run" same "$status" 143
check "once its PPD is set" holds 170
check "and its length recorded" same "$(tail -n 1 "$kept")" "Q 170"

echo "== a list whose directory cannot be synced"
# The list is in place, so it is said to be: kept, or forgotten, but with
# the reason it may not survive a crash.
put_queue "$fixtures/vq-k20-80.ppd"
check "a run says the length is kept, but may not survive a crash" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=2 "$tool" Q 150)" "out: Custom paper setting completion
err: This length is kept, but the list of kept lengths may not survive a crash: /var/lib/zor-set-custompage: Input/output error
status 0"
check "and it is kept" same "$(tail -n 1 "$kept")" "Q 150"
check "--forget says the length is forgotten, but may not survive a crash" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=2 "$tool" --forget Q)" "out: Q: kept length of 150mm forgotten
err: The kept length is forgotten, but the list of kept lengths may not survive a crash: /var/lib/zor-set-custompage: Input/output error
status 0"
check "and it is forgotten" same "$("$tool" --forget Q)" "Q: no length kept"
check "--forget whose list cannot be written says so, and nothing else" \
  same "$("$tool" Q 160 >/dev/null; outcome strace -o /dev/null -e inject=fsync:error=EIO:when=1 "$tool" --forget Q)" "out: 
err: The kept length could not be forgotten: /var/lib/zor-set-custompage/kept-lengths: Input/output error
status 255"
check "so it is still kept" same "$(tail -n 1 "$kept")" "Q 160"

finish

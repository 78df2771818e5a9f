#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The watch (--watch) where its promises are made, run as the service runs
# it, on a scratch /etc/cups and list of kept lengths in a private mount
# namespace: it watches before its first pass; each pass is a process of
# its own that gives up its rights, the watch none of them; lost events, a
# killed pass and a list held by another run are made up for; the
# directory is followed when it is replaced or a link at it re-pointed, and
# waited for when it is removed, until it is back; a watch that cannot be
# set up still makes passes; two names of one PPD kept with two lengths
# make no loop; a PPD in place whose directory could not be synced is set;
# a scheduler that did not answer a run is told once it does, and one
# still writing its cache of the PPD it wrote renews its size list; and the
# journal says what was set and each failure once. Every moment is made by
# holding a process (strace, SIGSTOP), never by waiting a time.
#   watch_test.sh TOOL FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
skip_emulated "$tool" "the watch's passes are held and killed by strace, which would trace the emulator"
# shellcheck source=tests/held.sh
source "$here/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d /var/tmp/zor-watch-XXXXXX)
watcher= tracer= scheduler=
# What this test started, by its pid: the tracer, the watch and the passes
# it runs.
end_started() {
  if [ -n "$scheduler" ]; then
    kill -TERM "$scheduler"
    wait "$scheduler"
  fi 2>/dev/null
  if [ -n "$tracer" ]; then
    kill -TERM "$tracer"
    wait "$tracer"
  fi 2>/dev/null
  [ -z "$watcher" ] || end_watch KILL
  tracer= scheduler=
}
# Every scratch directory bound over them, the last first.
unbind() {
  while umount /etc/cups 2>/dev/null; do :; done
  while umount /var/lib/zor-set-custompage 2>/dev/null; do :; done
}
cleanup() {
  end_started
  unbind
  [ -n "${ZOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
private_kept_lengths "$work/kept"
ppd=/etc/cups/ppd
kept=/var/lib/zor-set-custompage/kept-lengths
driver=$fixtures/vq-k20-80.ppd  # 200 mm, as a driver gives it
journal=$work/journal

# replaced QUEUE...: the driver's PPD put in each queue's place, as lpadmin
# leaves it (written beside it, then renamed over it).
replaced() {
  local queue
  for queue; do
    install -m 0640 -g lp "$driver" "$ppd/$queue.ppd.N" && mv "$ppd/$queue.ppd.N" "$ppd/$queue.ppd"
  done
}
holds() { grep -q "(72mm \* $2mm)" "$ppd/$1.ppd" 2>/dev/null; }
said() { grep -cxF -- "$1" "$journal"; }
said_more() { [ "$(said "$1")" -gt "$2" ]; }
# until_said LINE COUNT: waits until the watch has said LINE more than COUNT times.
until_said() { eventually said_more "$@"; }
never_said() { ! grep -qE -- "$1" "$journal"; }
# start_watch [STRACE OPTIONS...]: the watch in the background, as the
# service starts it, and traced from its start (strace -f attached to it,
# its log in $work/trace) when options are given; returns once it watches.
# $watcher is its pid; it stays this shell's child, so that untrace (which
# detaches strace) leaves it running.
start_watch() {
  : >"$journal"
  if [ $# = 0 ]; then
    "$tool" --watch >>"$journal" 2>&1 &
    watcher=$!
  else
    bash -c 'kill -STOP $$; exec "$0" --watch' "$tool" >>"$journal" 2>&1 &
    watcher=$!
    eventually stopped "$watcher" || die "the watch did not wait for its tracer"
    trace_watch "$@"
    kill -CONT "$watcher"
  fi
  eventually grep -q '^Watching\|cannot be watched' "$journal" ||
    die "the watch did not start: $(cat "$journal")"
}
stopped() { [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = T ]; }
# trace_watch STRACE OPTIONS...: strace -f attached to the watch, and to
# every pass it starts from now on.
trace_watch() {
  : >"$work/trace"
  strace -f -p "$watcher" -o "$work/trace" "$@" 2>"$work/strace.err" &
  tracer=$!
  eventually grep -q attached "$work/strace.err" || die "strace did not attach to the watch"
}
untrace() {
  kill -TERM "$tracer"
  wait "$tracer"
  tracer=
}
stop_watch() { end_watch TERM; }
# Ended, or a zombie, which holds no directory.
gone() { [[ $(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) =~ ^Z?$ ]]; }
stopped_or_ended() { stopped "$1" || gone "$1"; }
# end_watch SIGNAL: the watch ended by SIGNAL (its status in $status), and
# no pass of it left running: a pass outlives its watch (systemd ends the
# unit's whole cgroup) and would hold the till's directories. The watch is
# stopped first, so that it starts no pass between the look at its passes
# and its end. At TERM they end by themselves; at KILL they are killed.
end_watch() {
  local passes pass
  if kill -STOP "$watcher" 2>/dev/null; then
    eventually stopped_or_ended "$watcher" || die "the watch did not stop"
    passes=$(pgrep -P "$watcher")
    if [ "$1" = KILL ]; then
      for pass in $passes; do kill -KILL "$pass"; done
    fi
    kill "-$1" "$watcher"
    kill -CONT "$watcher"
  fi 2>/dev/null
  wait "$watcher"
  status=$?
  watcher=
  for pass in $passes; do
    eventually gone "$pass" || die "pass $pass of the watch outlived it"
  done
}
journal_of() { cp "$journal" "$work/journal.$1"; }
# The pass stopped at the injected SIGSTOP: strace may log the watch's own
# stop too, when it attaches to it stopped.
stopped_pass() {
  sed -n 's/^\([0-9]*\) *--- stopped by SIGSTOP.*/\1/p' "$work/trace" | grep -vx "$watcher" | tail -n 1
}
pass_held() { [ -n "$(stopped_pass)" ]; }
# hold_pass_of_q STRACE OPTIONS...: a watch whose first pass is over, and
# the pass that Q replaced starts, held where the options say; $pass is it.
hold_pass_of_q() {
  replaced R
  start_watch
  check "the first pass ends" until_said "R: set to 130mm" 0
  trace_watch "$@"
  replaced Q
  # Held, or nothing after it can hold: the rest of the test would wait out
  # its bounds.
  eventually pass_held || die "the pass of Q was not held"
  pass=$(stopped_pass)
  untrace
}

# scenario NAME: a till of its own for what follows, so that a failure
# leaves the next scenario as it should start: /etc/cups and the list of
# kept lengths on scratch directories of their own, Q and R set to their
# kept 120 and 130 mm, and nothing of the last scenario running.
scenarios=0
scenario() {
  echo "== $1"
  end_started
  [ "$scenarios" = 0 ] || { umount /etc/cups && umount /var/lib/zor-set-custompage; } ||
    die "cannot unbind the last scenario's till"
  scenarios=$((scenarios + 1))
  local till=$work/till.$scenarios
  mkdir -p "$till/cups/ppd" "$till/kept"
  bind_scratch "$till/cups" /etc/cups
  bind_scratch "$till/kept" /var/lib/zor-set-custompage
  install -m 0640 -g lp "$driver" "$ppd/Q.ppd"
  install -m 0640 -g lp "$driver" "$ppd/R.ppd"
  "$tool" Q 120 >/dev/null && "$tool" R 130 >/dev/null || die "the lengths could not be set"
}

scenario "the first pass, held: the watch watched before it, and is not confined by it"
replaced Q R
# Held as it opens R's PPD, after it set Q: Q replaced then is set by the
# next pass, which the change made while the first ran.
start_watch -e trace=openat -P "$ppd/R.ppd" -e inject=openat:signal=SIGSTOP:when=1
check "the watch says what it watches, once" same "$(cat "$journal")" "Watching /etc/cups/ppd: 2 lengths kept"
check "its first pass is held at R" eventually pass_held
pass=$(stopped_pass)
check "having set Q" holds Q 120
check "the pass is a process of its own" [ -n "$pass" ] && [ "$pass" != "$watcher" ]
check "which gave up its rights" same "$(sed -n 's/^NoNewPrivs:\t//p' "/proc/$pass/status")" 1
check "and the watch none of them" same "$(sed -n 's/^NoNewPrivs:\t//p' "/proc/$watcher/status")" 0
replaced Q
untrace
kill -CONT "$pass"
check "R is set" until_said "R: set to 130mm" 0
check "and Q, replaced during the first pass, again" until_said "Q: set to 120mm" 1
check "it holds its length" holds Q 120
stop_watch
check "the watch ends at TERM" same "$status" 143
journal_of first

scenario "events lost: the kernel's queue overflowed while the watch was stopped"
start_watch
kill -STOP "$watcher"
# More events than the queue holds, then the one that matters, which is lost.
/usr/bin/python3 - "$ppd" "$(cat /proc/sys/fs/inotify/max_queued_events)" <<'FLOOD'
import os, sys
directory, most = sys.argv[1], int(sys.argv[2])
for i in range(most // 2 + 100):
    path = os.path.join(directory, 'flood-%d' % i)
    os.close(os.open(path, os.O_CREAT | os.O_WRONLY, 0o600))
    os.unlink(path)
FLOOD
replaced Q
kill -CONT "$watcher"
check "a whole pass sets Q again" until_said "Q: set to 120mm" 0
check "which holds its length" holds Q 120
stop_watch
journal_of lost

scenario "a pass killed: said, and another made"
# The pass of Q replaced, held as it opens Q's PPD.
hold_pass_of_q -e trace=openat -P "$ppd/Q.ppd" -e inject=openat:signal=SIGSTOP:when=1
kill -KILL "$pass"
check "its death is said" until_said "A pass (process $pass) was killed by signal 9 (Killed); another follows" 0
check "and another pass sets Q" until_said "Q: set to 120mm" 0
check "which holds its length" holds Q 120
stop_watch
journal_of killed

scenario "a pass killed once it stored a PPD: the next says it was set"
# Held as it syncs the directory, Q's new PPD in place: killed then, it
# never said so, and the next pass finds Q set.
# Its second fsync: the new PPD's, then its directory's. (strace names a
# descriptor from the root it sees, which a chroot's view of the mounts
# moves: counted, not matched by path.)
hold_pass_of_q -e trace=fsync -e inject=fsync:signal=SIGSTOP:when=2
check "with Q's PPD in place" holds Q 120
kill -KILL "$pass"
check "its death is said" until_said "A pass (process $pass) was killed by signal 9 (Killed); another follows" 0
check "and the next pass says Q was set" until_said "Q: set to 120mm" 0
check "once" same "$(said "Q: set to 120mm")" 1
stop_watch
journal_of stored_killed

scenario "the list held by another run: the pass is made again once it is free"
start_watch
# A set run of R, held once it has the lock, as it opens R's PPD.
held_at "$work/set.trace" openat 1 -P "$ppd/R.ppd" -- "$tool" R 130
holder=$(pgrep -P "$held")
replaced Q
busy="The kept lengths were not set again: /var/lib/zor-set-custompage/lock: held by another zor_set_custompage run (process $holder) for 10 seconds; it may be stopped"
check "the pass of Q says the list is held" until_said "$busy" 0
release_held
check "another pass sets Q once it is free" until_said "Q: set to 120mm" 0
check "the busy list said once" same "$(said "$busy")" 1
stop_watch
journal_of busy

scenario "the directory replaced, a link at its path re-pointed, then removed"
# exchanged A B: A and B swap names at once (renameat2), as a restore may.
exchanged() {
  /usr/bin/python3 -c 'import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
if libc.renameat2(-100, sys.argv[1].encode(), -100, sys.argv[2].encode(), 2) != 0:
    sys.exit(os.strerror(ctypes.get_errno()))' "$1" "$2"
}
start_watch
mkdir /etc/cups/ppd.new
install -m 0640 -g lp "$driver" /etc/cups/ppd.new/Q.ppd
exchanged /etc/cups/ppd.new "$ppd"
check "a directory put in its place is watched" until_said "/etc/cups/ppd was replaced: watching the new one" 0
check "and its Q set" until_said "Q: set to 120mm" 0
replaced Q
check "a PPD replaced in it is set" until_said "Q: set to 120mm" 1
mkdir /etc/cups/ppd-a /etc/cups/ppd-b
install -m 0640 -g lp "$driver" /etc/cups/ppd-a/Q.ppd
install -m 0640 -g lp "$driver" /etc/cups/ppd-b/Q.ppd
ln -s ppd-a /etc/cups/ppd.link
exchanged /etc/cups/ppd.link "$ppd"
check "a link put in its place is followed" until_said "/etc/cups/ppd was replaced: watching the new one" 1
check "and the Q where it leads set" until_said "Q: set to 120mm" 2
ln -s ppd-b /etc/cups/ppd.link2 && mv -T /etc/cups/ppd.link2 "$ppd"
check "the link re-pointed is followed" until_said "/etc/cups/ppd was replaced: watching the new one" 2
check "and the Q where it leads now set" until_said "Q: set to 120mm" 3
check "there" holds Q 120
replaced Q
check "a PPD replaced there is set" until_said "Q: set to 120mm" 4
# The link's target removed, and brought back from a backup made before Q
# was set: waited for.
cp -a /etc/cups/ppd-b "$work/backup"
install -m 0640 -g lp "$driver" "$work/backup/Q.ppd"
rm -rf /etc/cups/ppd-b
check "the directory removed: said" until_said "/etc/cups/ppd was removed: the watch waits until it is back" 0
check "and the watch waits" kill -0 "$watcher"
cp -a "$work/backup" /etc/cups/ppd-b
check "brought back, it is watched" until_said "/etc/cups/ppd is back: watching it" 0
check "and its Q set" until_said "Q: set to 120mm" 5
replaced Q
check "as is a PPD replaced there after" until_said "Q: set to 120mm" 6
stop_watch
rm "$ppd"
rm -rf /etc/cups/ppd-a /etc/cups/ppd-b /etc/cups/ppd.new /etc/cups/ppd.link "$work/backup"
mkdir "$ppd"
journal_of moved

scenario "the directory removed while a pass runs: said once"
install -m 0640 -g lp "$driver" "$ppd/Q.ppd"
start_watch -e trace=openat -P "$ppd/Q.ppd" -e inject=openat:signal=SIGSTOP:when=1
check "the first pass is held" eventually pass_held
pass=$(stopped_pass)
untrace
# Moved away, then removed: the watch hears of it twice, and waits for the
# pass before it ends.
mv "$ppd" /etc/cups/ppd.gone
check "the directory moved away: said" until_said "/etc/cups/ppd was removed: the watch waits until it is back" 0
rm -rf /etc/cups/ppd.gone
kill -CONT "$pass"
mkdir "$ppd"
install -m 0640 -g lp "$driver" "$ppd/Q.ppd"
check "made again, it is watched" until_said "/etc/cups/ppd is back: watching it" 0
check "and set" until_said "Q: set to 120mm" 0
check "having said its removal once" same "$(said "/etc/cups/ppd was removed: the watch waits until it is back")" 1
stop_watch

scenario "a watch that cannot be set up: passes all the same"
install -m 0640 -g lp "$driver" "$ppd/Q.ppd"
start_watch -e trace=inotify_init1 -e inject=inotify_init1:error=EMFILE:when=1
untrace
check "says so" same "$(head -n 1 "$journal")" "/etc/cups/ppd cannot be watched (Too many open files): a pass now, and again until it can be"
check "and sets Q all the same" until_said "Q: set to 120mm" 0
check "then watches" until_said "Watching /etc/cups/ppd again" 0
replaced Q
check "and a PPD replaced is set" until_said "Q: set to 120mm" 1
stop_watch
journal_of unwatched

scenario "two names of one PPD, kept with two lengths: no loop"
install -m 0640 -g lp "$driver" "$ppd/M.ppd"
ln -s Q.ppd "$ppd/Alias.ppd"
printf '%s\n' 'Alias 130' 'Q 120' 'M 110' >>"$kept"
replaced Q
start_watch
alias_line="Alias: the kept length of 130mm is not set: its PPD is the file of Q, whose kept length counts"
check "the first entry gives way to the last, said" until_said "$alias_line" 0
check "Q is set" until_said "Q: set to 120mm" 0
replaced Q
check "Q replaced is set again" until_said "Q: set to 120mm" 1
replaced M
check "then M, replaced after" until_said "M: set to 110mm" 1
check "Q was set twice and no more" same "$(said "Q: set to 120mm")" 2
check "Alias never" never_said '^Alias: set'
check "and its line said once" same "$(said "$alias_line")" 1
stop_watch
journal_of loop

scenario "a length that cannot be kept, under the watch"
# The list can be read but not written: a run that set its PPD anyway would
# start a pass that sets the kept length back over it. It sets nothing.
install -m 0640 -g lp "$driver" "$ppd/Till.ppd"
"$tool" Till 135 >/dev/null || die "Till could not be set"
start_watch
state=/var/lib/zor-set-custompage
mount --bind "$state" "$state" && mount -o remount,bind,ro "$state" || die "cannot make $state read-only"
check "a run whose length cannot be kept is refused" \
  same "$(outcome "$tool" Till 177)" "out: 
err: Failed to create a custom paper.
The length could not be kept, so the PPD is left as it was: $kept: Read-only file system
status 255"
umount "$state"
check "the PPD keeps the length kept" holds Till 135
check "and the next run sets and keeps its own" same "$("$tool" Till 177)" "Custom paper setting completion"
replaced Till
check "which a pass sets when the PPD is replaced" until_said "Till: set to 177mm" 0
check "and the old length never" never_said '^Till: set to 135mm'
stop_watch
journal_of unkept

scenario "a pass whose PPD's directory cannot be synced: the PPD is set, and said to be"
replaced R
start_watch
check "the first pass ends" until_said "R: set to 130mm" 0
# The pass's second fsync: the new PPD's, then its directory's.
trace_watch -e trace=fsync -e inject=fsync:error=EIO:when=2
replaced Q
check "the pass says Q is set" until_said "Q: set to 120mm" 0
check "and that it may not survive a crash" \
  until_said "The new PPD is in place, but it may not survive a crash: $ppd/Q.ppd: Input/output error" 0
untrace
check "never that its length is not set" never_said '^Q: the kept length'
check "which the list keeps" grep -qx 'Q 120' "$kept"
stop_watch
journal_of not_durable

scenario "a scheduler that did not answer a run is told once it does"
# Stopped, as with kill -STOP: it takes connections and answers nothing.
hush=$work/hush asked=$work/asked
: >"$hush"
/usr/bin/python3 "$here/fake_scheduler.py" "$work/scheduler.sock" "$hush" "$asked" >"$work/scheduler.ready" &
scheduler=$!
eventually grep -q ready "$work/scheduler.ready" || die "the stand-in scheduler did not start"
export CUPS_SERVER=$work/scheduler.sock
start_watch
replaced Q
# It is given what is left of 2.5 s from the run's start, half a second at
# least, and says how long that was.
check "a run sets Q, but says the scheduler will be told" \
  like "$(outcome "$tool" Q 140)" "out: Custom paper setting completion
err: The size list that CUPS shows clients is updated later: queue Q could not be reloaded \(the scheduler did not answer within (0\.[5-9]|1\.[0-9]|2\.[0-5]) seconds\); the watch, or zor_set_custompage --apply, tells it again
status 0"
check "and records Q" grep -qx Q /var/lib/zor-set-custompage/untold-queues
rm "$hush"
check "the watch tells it by itself once it answers" \
  eventually grep -sqx '4003 ipp://localhost/printers/Q' "$asked"
check "and says so" until_said "Q: the scheduler is told of its new PPD" 0
check "the record owes it no more" eventually bash -c "! grep -qx Q /var/lib/zor-set-custompage/untold-queues"
stop_watch
end_started
unset CUPS_SERVER
journal_of untold

scenario "a scheduler still loading the PPD it wrote renews its size list all the same"
# It answers each run's first request only in the next second, once it has
# written its cache of the PPD, as cupsd when lpadmin or its dpkg trigger
# has just had it write one; a PPD dated before that answer is not a
# later second than that cache, and the old sizes stay listed.
asked=$work/asked.loading
/usr/bin/python3 "$here/fake_scheduler.py" "$work/loading.sock" "$work/no-hush" "$asked" "$ppd" \
  >"$work/loading.ready" &
scheduler=$!
eventually grep -q ready "$work/loading.ready" || die "the stand-in scheduler did not start"
export CUPS_SERVER=$work/loading.sock
check "a run sets Q" same "$(outcome "$tool" Q 150)" "out: Custom paper setting completion
err: 
status 0"
check "and the scheduler renews its list" \
  same "$(grep 4003 "$asked")" "4003 ipp://localhost/printers/Q renewed"
start_watch
replaced Q
check "a pass sets Q again" until_said "Q: set to 150mm" 0
renewed_twice() { [ "$(grep -c '^4003 .* renewed$' "$asked")" = 2 ]; }
check "and the scheduler renews its list again" eventually renewed_twice
check "never keeping its cache" bash -c "! grep -q 'kept the cache' '$asked'"
stop_watch
end_started
unset CUPS_SERVER
journal_of loading

echo "== the journal"
check "no pass said what it found set, nor a PPD missing" \
  bash -c "! cat '$work'/journal.* | grep -E 'already|passed over'"
check "nor a failure twice" \
  bash -c "for j in '$work'/journal.*; do grep -E 'not set|could not' \"\$j\" | sort | uniq -d; done | grep -c . | grep -qx 0"

finish

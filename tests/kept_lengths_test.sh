#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The kept lengths where runs meet, each moment made by holding a run at a
# system call (strace): a set run and the --apply that its own new PPD
# starts; a list whose directory cannot be synced; a run that finds the PPD
# set, after a kill left files beside it. On scratch directories over
# /etc/cups/ppd and the kept lengths' own, in a private mount namespace.
#   kept_lengths_test.sh TOOL FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/held.sh
source "$here/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

work=$(mktemp -d /var/tmp/zor-kept-XXXXXX)
mkdir "$work/ppd"
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
kept=/var/lib/zor-set-custompage/kept-lengths
queue=/etc/cups/ppd/Q.ppd
holds() { grep -q "(72mm \* $1mm)" "$queue"; }

echo "== a set run and an --apply at once"
# Held once its new PPD is in place and the new list is being written:
# the moment an --apply, started by the new PPD, would read the old length.
put_queue "$fixtures/vq-k20-80.ppd"
"$tool" Q 100 >/dev/null || die "the first run failed"
held_at "$work/set.trace" fsync 3 -y -- "$tool" Q 120 >"$work/set.out" 2>"$work/set.err"
check "the set run is held while it writes the list, its PPD in place" \
  grep -q '^fsync([0-9]*</var/lib/zor-set-custompage/\.kept-lengths\.new' "$work/set.trace"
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

echo "== a list whose directory cannot be synced"
# The list is in place, so it is said to be: kept, or forgotten, but with
# the reason it may not survive a crash.
put_queue "$fixtures/vq-k20-80.ppd"
outcome() {  # outcome COMMAND...: what it printed, and its status
  "$@" >"$work/out" 2>"$work/err"
  printf 'status %s\nout: %s\nerr: %s' "$?" "$(cat "$work/out")" "$(cat "$work/err")"
}
check "a run says the length is kept, but may not survive a crash" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=4 "$tool" Q 150)" "status 0
out: Custom paper setting completion
err: This length is kept, but the list of kept lengths may not survive a crash: /var/lib/zor-set-custompage: Input/output error"
check "and it is kept" same "$(tail -n 1 "$kept")" "Q 150"
check "--forget says the length is forgotten, but may not survive a crash" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=2 "$tool" --forget Q)" "status 255
out: Q: kept length of 150mm forgotten
err: The kept length is forgotten, but the list of kept lengths may not survive a crash: /var/lib/zor-set-custompage: Input/output error"
check "and it is forgotten" same "$("$tool" --forget Q)" "Q: no length kept"
check "--forget whose list cannot be written says so, and nothing else" \
  same "$("$tool" Q 160 >/dev/null; outcome strace -o /dev/null -e inject=fsync:error=EIO:when=1 "$tool" --forget Q)" "status 255
out: 
err: The kept length could not be forgotten: /var/lib/zor-set-custompage/kept-lengths: Input/output error"
check "so it is still kept" same "$(tail -n 1 "$kept")" "Q 160"

finish

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# How the tool replaces a PPD, end to end, on a scratch directory on disk
# over /etc/cups/ppd in a private mount namespace: extended attributes and
# ACLs kept; another writer replacing the PPD while the run is stopped (by
# strace) in its write, its sync or its rename; the fallbacks where the file
# system lacks unnamed files or the atomic swap; what a killed run leaves
# and the next run removes; a rename that fails; the order of the syncs;
# rights refused at the creation of the new file.
#   store_test.sh TOOL FIXTURE_DIR
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
skip_emulated "$tool" "faults are injected by strace at a call's count, which the emulator's own calls change"
for command in strace setfacl getfacl setfattr getfattr chattr lsattr; do
  command -v "$command" >/dev/null || die "$command is missing: install strace, acl, attr, e2fsprogs"
done
[ -x "$tool" ] || die "no tool at $tool"
# LeakSanitizer cannot work under strace; the other tests check for leaks.
# The tool's own SIGBUS handler is under test, not the sanitizer's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0:handle_sigbus=0"

ppd_dir=/etc/cups/ppd
queue=$ppd_dir/Q.ppd
work=$(mktemp -d /var/tmp/zor-store-XXXXXX)
scratch=$work/ppd
mkdir "$scratch"
cleanup() {
  chattr -i "$scratch" 2>/dev/null
  while umount "$ppd_dir/Q.ppd" 2>/dev/null; do :; done
  while umount "$ppd_dir" 2>/dev/null; do :; done
  rm -rf "$work"
}
trap cleanup EXIT
bind_scratch "$scratch" "$ppd_dir"
private_kept_lengths "$work/kept"

success='out: Custom paper setting completion
err: 
status 0'
# shellcheck source=tests/held.sh
source "$here/held.sh"
# stopped_after SYSCALL WHEN [STRACE OPTIONS]: `TOOL Q 120` held just after
# its WHEN-th SYSCALL; the tracer's pid is in $held.
# The list keeps 120 already, so that a run on Q at 120 writes no list: the
# calls counted (its swaps, its syncs) are those of the PPD alone.
list_keeps_120() { printf 'Q 120\n' >/var/lib/zor-set-custompage/kept-lengths; }
stopped_after() {
  local syscall=$1 when=$2
  shift 2
  list_keeps_120
  held_at "$work/trace" "$syscall" "$when" "$@" -- "$tool" Q 120 >"$work/out" 2>"$work/err"
}
# What the runs should give: the fixture, and another writer's version of
# it, each at 120 mm.
original=$fixtures/vq-k20-80.ppd
other=$work/other.ppd
sed 's/^\*FileVersion: "1.0"/*FileVersion: "1.1"/' "$original" >"$other"
for name in original other; do
  put_queue "${!name}"
  "$tool" Q 120 >/dev/null || die "the plain run failed"
  cp "$queue" "$work/$name.120"
done
check "the other writer's text differs" bash -c "! cmp -s '$work/original.120' '$work/other.120'"
# Where strace -y names the files of a run in its view of the mounts.
seen=$(seen_root "$tool")

echo "== extended attributes"
put_queue "$original"
setfacl -m u:nobody:r "$queue" && setfattr -n user.note -v "kept" "$queue" && setfattr -n security.zor -v label "$queue"
before=$(getfacl -cp "$queue"; stat -c '%a %U:%G' "$queue")
check "a run with an ACL and attributes" same "$(outcome "$tool" Q 120)" "$success"
check "the ACL, mode, owner and group are kept" same "$(getfacl -cp "$queue"; stat -c '%a %U:%G' "$queue")" "$before"
check "the user attribute is kept" same "$(getfattr --only-values -n user.note "$queue")" "kept"
# Setting a label of the security namespace takes CAP_SYS_ADMIN, which a
# store does not keep: it is the system's to give.
check "the security attribute is left to the system" \
  bash -c "! getfattr -n security.zor '$queue' >/dev/null 2>&1"

put_queue "$original"
setfacl -d -m u:nobody:rw "$ppd_dir"
check "a run in a directory with a default ACL" same "$(outcome "$tool" Q 120)" "$success"
check "the PPD gets no ACL it did not have" same "$(getfacl -cps "$queue")" ""
setfacl -k "$ppd_dir"

put_queue "$original"
setfacl -m u:nobody:r "$queue"
cp "$queue" "$work/before"
check "an ACL that cannot be kept fails the run" \
  same "$(outcome strace -o /dev/null -e inject=fsetxattr:error=EOPNOTSUPP "$tool" Q 120)" "out: 
err: Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: Operation not supported
status 255"
check "and leaves the PPD as it was" cmp -s "$queue" "$work/before"
check "with its ACL" same "$(getfacl -cp "$queue" | grep -c '^user:nobody:r--')" "1"
check "and nothing beside it" same "$(others)" ""

put_queue "$original"
setfattr -n security.zor -v label "$queue"
check "a security label the system refuses is left to the system" \
  same "$(outcome strace -o /dev/null -e inject=fsetxattr:error=EPERM "$tool" Q 120)" "$success"
check "and the PPD is rewritten" cmp -s "$queue" "$work/original.120"

echo "== another writer"
replace_by_rename() { cp "$other" "$ppd_dir/.other" && chown root:lp "$ppd_dir/.other" && mv "$ppd_dir/.other" "$queue"; }
write_in_place() { cp "$other" "$queue"; }
# The last look at the file read is the stat of it just before the swap.
put_queue "$original"
list_keeps_120
strace -o "$work/looks" -qq -e trace=%stat,%lstat,%fstat,renameat2 "$tool" Q 120 >/dev/null 2>&1
read -r look before_swap <<<"$(call_at "$work/looks" $(($(grep -n -m1 '^renameat2(' "$work/looks" | cut -d: -f1) - 1)))"
# Stopped after its write, after the sync of the new file, or just before
# the swap.
for writer in replace_by_rename write_in_place; do
  for syscall in writev:1 fsync:1 "$look:$before_swap"; do
    put_queue "$original"
    stopped_after "${syscall%:*}" "${syscall#*:}"
    "$writer"
    release_held
    check "$writer while stopped after ${syscall%:*}: the run succeeds" \
      same "$(cat "$work/out" "$work/err"; echo "status $status")" "Custom paper setting completion
status 0"
    check "$writer while stopped after ${syscall%:*}: our length on the other writer's text" \
      cmp -s "$queue" "$work/other.120"
    check "$writer while stopped after ${syscall%:*}: nothing left" same "$(others)" ""
  done
done

echo "== another writer's file is never lost"
# The run is stopped just before its swap while another program replaces
# the PPD; the swap takes that program's file out, and the run must put it
# back. Killed just before it does, or failing to, it leaves the PPD with
# its own version (made from the text it read) and the other program's file
# under the new file's name: that file must never be removed.
other_text_kept() {  # other_text_kept MESSAGE: the file that MESSAGE names holds the other text
  local kept
  kept=$(sed -n 's|.*kept as \(/etc/cups/ppd/[^ ]*\).*|\1|p; s|^\(err: \)\{0,1\}\(/etc/cups/ppd/[^:]*\): another program.s version.*|\2|p' <<<"$1" | head -n 1)
  [ -n "$kept" ] && cmp -s "$kept" "$other"
}
put_queue "$original"
{
  stopped_after "$look" "$before_swap" -e inject=renameat2:signal=SIGKILL:when=2
  replace_by_rename
  release_held
} 2>/dev/null
check "killed between the two swaps" same "$status" 137
check "the PPD holds the killed run's version" cmp -s "$queue" "$work/original.120"
check "the other writer's file is beside it" same "$(grep -lxF '*FileVersion: "1.1"' "$ppd_dir"/.zor_set_custompage.* 2>/dev/null | wc -l)" 1
next=$(outcome "$tool" Q 130)
check "the next run succeeds" same "$(head -n 2 <<<"$next")" "out: Custom paper setting completion
err: /etc/cups/ppd/Q.ppd.other-$(sed -n 's|^err: /etc/cups/ppd/Q.ppd.other-\([A-Za-z0-9]*\):.*|\1|p' <<<"$next")"": another program's version of /etc/cups/ppd/Q.ppd, which a zor_set_custompage run that was stopped had swapped out; the PPD holds that run's version"
check "and says where the other writer's file is kept" other_text_kept "$next"
check "which is there, under that name alone" same "$(others | grep -c '/Q\.ppd\.other-')" 1
check "and nothing of ours" same "$(others | grep -c '\.zor_set_custompage\.')" 0
outcome "$tool" Q 140 >/dev/null
check "a later run says nothing of it again" same "$(cat "$work/err")" ""
check "and keeps it" same "$(others | grep -c '/Q\.ppd\.other-')" 1

# The killed run's new PPD, whose identity the other writer's file's name
# records, is no longer as it was: moved to another queue and written
# there, as a new queue could come by its inode. Nothing may then name the
# PPD the file is a version of.
rm -f "$ppd_dir"/Q.ppd.other-*
put_queue "$original"
{
  stopped_after "$look" "$before_swap" -e inject=renameat2:signal=SIGKILL:when=2
  replace_by_rename
  release_held
} 2>/dev/null
mv "$queue" "$ppd_dir/Other.ppd" && printf '*%% Other\n' >>"$ppd_dir/Other.ppd"
install -m 0640 -g lp "$original" "$queue"
next=$(outcome "$tool" Q 130)
check "after its new PPD is gone, the next run names no PPD" grep -qx "err: /etc/cups/ppd/zor_set_custompage.other-[A-Za-z0-9]*: another program's version of a PPD of this directory, which a zor_set_custompage run that was stopped had swapped out; which PPD can no longer be told" <<<"$next"
check "and keeps the other writer's file there" bash -c "cmp -s '$other' $ppd_dir/zor_set_custompage.other-*"
rm -f "$ppd_dir/Other.ppd" "$ppd_dir"/zor_set_custompage.other-*

# Held after its swap, which took the other writer's file out, the run's
# new PPD stands at the PPD's name, where a third program writes it in
# place before the run swaps back: that text must not be lost.
put_queue "$original"
stopped_after "$look" "$before_swap" -e inject=renameat2:signal=SIGSTOP:when=1
replace_by_rename
held_again 2
printf '*%% a third program was here\n' >>"$queue"
release_held
check "a new PPD written while it stood in place: the run succeeds" \
  same "$status $(cat "$work/out")" "0 Custom paper setting completion"
check "with our length on the other writer's text" cmp -s "$queue" "$work/other.120"
check "and the written file set aside, whole" grep -qx '\*% a third program was here' $ppd_dir/Q.ppd.other-*
check "said so" grep -qx "/etc/cups/ppd/Q.ppd.other-[A-Za-z0-9]*: another program's version of /etc/cups/ppd/Q.ppd, written while this run replaced it; the PPD holds the version before it" "$work/err"
rm -f "$ppd_dir"/Q.ppd.other-*

put_queue "$original"
stopped_after "$look" "$before_swap" -e inject=renameat2:error=EIO:when=2
replace_by_rename
release_held
check "a swap back that fails: the run's PPD is in place" same "$status" 0
check "so it says it is set" same "$(cat "$work/out")" "Custom paper setting completion"
check "the lines after say the truth" same "$(head -n 2 "$work/err" | sed 's/other-[A-Za-z0-9]*$/other-X/')" "Another program replaced the PPD while it was being rewritten, and its file could not be put back: /etc/cups/ppd/Q.ppd: Input/output error
The PPD holds this run's version; the other program's file is kept as /etc/cups/ppd/Q.ppd.other-X"
refusal=$(cat "$work/err")
check "and names where the other writer's file is" other_text_kept "$refusal"
check "the PPD holds this run's version" cmp -s "$queue" "$work/original.120"
check "the next run says nothing more" same "$(outcome "$tool" Q 130)" "$success"
check "and leaves the other writer's file where the message said" other_text_kept "$refusal"
rm -f "$ppd_dir"/Q.ppd.other-*

put_queue "$original"
(
  end=$((SECONDS + 4))
  while [ "$SECONDS" -lt "$end" ]; do replace_by_rename; sleep 0.1; done
) &
writer=$!
until cmp -s "$queue" "$other"; do sleep 0.01; done  # its first text is in place
check "a writer that keeps replacing the PPD: the run gives up" \
  same "$(outcome strace -f -o /dev/null -e inject=fsync:delay_enter=500000 "$tool" Q 120)" "out: 
err: Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: changed by another program while it was being rewritten
status 255"
wait "$writer"
check "and the other writer's file stays" cmp -s "$queue" "$other"
check "and nothing is left" same "$(others)" ""

put_queue "$original"
strace -o "$work/trace" -e trace=mmap "$tool" Q 100 >/dev/null
m=$(grep -n MAP_POPULATE "$work/trace" | cut -d: -f1)
check "the PPD is mapped" test -n "$m"
put_queue "$original"
stopped_after mmap "${m:-1}"
: >"$queue"  # cut short in place while it is mapped
release_held
check "a PPD cut short while it is read is reported" \
  same "$(cat "$work/out" "$work/err"; echo "status $status")" "Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: changed by another program while it was being rewritten
status 255"
check "and the other writer's file is left as it is" same "$(stat -c %s "$queue")" 0
check "with nothing beside it" same "$(others)" ""

# --show of every PPD reads each one, so that one cut short between the
# look at its size and the read ends nothing: it is listed, and so are the
# others.
put_queue "$original"
install -m 0640 -g lp "$original" "$ppd_dir/R.ppd"
# Held at the look at the size of the PPD open: the first look by descriptor.
strace -o "$work/looks" -qq -e trace=%stat,%lstat,%fstat -P "$seen$queue" "$tool" --show >/dev/null
read -r fd_look n <<<"$(call_at "$work/looks" "$(grep -n -m1 -E '^[a-z0-9_]+\([0-9]+,' "$work/looks" | cut -d: -f1)")"
held_at "$work/trace" "$fd_look" "$n" -P "$seen$queue" -- "$tool" --show >"$work/out" 2>"$work/err"
: >"$queue"
release_held
check "--show of every PPD, one cut short while it is read: status 0" same "$status" 0
check "nothing on standard error" same "$(cat "$work/err")" ""
check "the one cut short is listed" grep -qx 'Queue: Q (/etc/cups/ppd/Q.ppd)' "$work/out"
check "and so are the others" grep -qx 'Queue: R (/etc/cups/ppd/R.ppd)' "$work/out"
rm -f "$ppd_dir/R.ppd"

echo "== without unnamed files or the atomic swap"
put_queue "$original"
strace -o "$work/trace" -e trace=openat "$tool" Q 100 >/dev/null
n=$(grep -n O_TMPFILE "$work/trace" | cut -d: -f1)
check "the new file is made unnamed" test -n "$n"
put_queue "$original"
check "without unnamed files" same \
  "$(outcome strace -o "$work/trace" -e trace=openat -e "inject=openat:error=EOPNOTSUPP:when=${n:-1}" "$tool" Q 120)" "$success"
check "without unnamed files: a named new file was made" grep -q 'O_CREAT|O_EXCL' "$work/trace"
check "without unnamed files: the PPD is rewritten" cmp -s "$queue" "$work/original.120"
check "without unnamed files: nothing left" same "$(others)" ""

put_queue "$original"
check "without the atomic swap" same \
  "$(outcome strace -o "$work/trace" -e trace=renameat2,renameat -e inject=renameat2:error=EINVAL "$tool" Q 120)" "$success"
check "without the atomic swap: a plain rename" grep -q '^renameat(' "$work/trace"
check "without the atomic swap: the PPD is rewritten" cmp -s "$queue" "$work/original.120"
put_queue "$original"
stopped_after fsync 1 -e inject=renameat2:error=EINVAL
replace_by_rename
release_held
check "without the atomic swap, another writer while stopped: the run succeeds" same "$(cat "$work/out")" \
  "Custom paper setting completion"
check "without the atomic swap: our length on the other writer's text" cmp -s "$queue" "$work/other.120"

echo "== killed runs"
put_queue "$original"
{
  stopped_after fsync 1 -e "inject=openat:error=EOPNOTSUPP:when=${n:-1}"
  pkill -KILL -P "$held"
  wait "$held"
} 2>/dev/null  # not bash's own "Killed" notice
check "a run killed while it writes a named file leaves it" \
  same "$(others | grep -c '/\.zor_set_custompage\.')" "1"
check "which the next run removes" same "$(outcome "$tool" Q 120)" "$success"
check "so nothing is left" same "$(others)" ""
check "and the PPD is whole" cmp -s "$queue" "$work/original.120"

echo "== an interrupt inside the store"
# Stopped just after the new file got its name, the run is sent TERM: the
# interrupt waits until the swap is over, so the new PPD is in place with
# nothing beside it, without a further run. (TERM: a background job of a
# script starts with SIGINT ignored.)
put_queue "$original"
{
  stopped_after linkat 1
  pkill -TERM -P "$held"  # a background job ignores SIGINT from the start
  release_held
} 2>/dev/null
check "TERM after the new file is named: the new PPD is in place" cmp -s "$queue" "$work/original.120"
check "and nothing beside it" same "$(others)" ""

echo "== a rename that fails"
put_queue "$original"
cp "$queue" "$work/over.ppd"
mount --bind "$work/over.ppd" "$queue" || die "cannot bind a file over Q.ppd"
check "a PPD that cannot be renamed over" same "$(outcome "$tool" Q 120)" "out: 
err: Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: Device or resource busy
status 255"
check "the file shown as the PPD is as it was" cmp -s "$queue" "$original"
umount "$queue" || die "cannot unmount the file over Q.ppd"
check "the PPD below is as it was" cmp -s "$queue" "$original"
check "nothing is left" same "$(others)" ""

echo "== the order of the syncs"
put_queue "$original"
steps=$(strace -y -o /dev/stdout -e trace=fsync,renameat2,renameat,unlinkat "$tool" Q 120 |
  sed -nE "s|^(fsync\|renameat2?\|unlinkat)\([0-9]+<$seen$ppd_dir([^>]*)>.*|\1 $ppd_dir\2|p" |
  sed -E "s|^fsync $ppd_dir\$|fsync directory|; s|^fsync /.*|fsync new file|; s|^(renameat2?\|unlinkat) .*|\1|")
check "the new file is synced, swapped in, the old one removed, the directory synced" \
  same "$steps" "fsync new file
renameat2
unlinkat
fsync directory"

echo "== a directory that cannot be synced"
put_queue "$original"
check "a failed sync of the directory says the PPD is in place" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=2 "$tool" Q 120)" "out: Custom paper setting completion
err: The new PPD is in place, but it may not survive a crash: /etc/cups/ppd/Q.ppd: Input/output error
status 0"
check "and it is" cmp -s "$queue" "$work/original.120"
check "with its length kept" same "$(tail -n 1 /var/lib/zor-set-custompage/kept-lengths)" "Q 120"

echo "== rights refused at the creation"
put_queue "$original"
cp "$queue" "$work/before"
if chattr +i "$scratch"; then
  check "an immutable directory needs rights" same "$(outcome "$tool" Q 120)" "out: 
err: Failed to create a custom paper.
This setting needs superuser privileges.
status 255"
  chattr -i "$scratch"
  check "and the PPD is as it was" cmp -s "$queue" "$work/before"
else
  check "the scratch directory can be made immutable (ext4)" false
fi

finish

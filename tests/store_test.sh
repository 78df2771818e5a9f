#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# How the tool replaces a PPD, end to end, on a scratch directory on disk
# over /etc/cups/ppd in a private mount namespace: extended attributes and
# ACLs kept; another writer replacing the PPD while the run is held (by
# strace) in its write, its sync or its rename; the fallbacks where the file
# system lacks unnamed files or the atomic swap; what a killed run leaves
# and the next run removes; a rename that fails; the order of the syncs;
# rights refused at the creation of the new file.
#   store_test.sh TOOL FIXTURE_DIR
set -uo pipefail
if [ -z "${ZOR_STORE_SANDBOX:-}" ]; then
  exec env ZOR_STORE_SANDBOX=1 unshare --mount --propagation private "$0" "$@"
fi
tool=$1 fixtures=$2
here=$(dirname "$0")
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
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

success='out: Custom paper setting completion
err: 
status 0'
# Runs a command; gives what it printed and its status.
outcome() {
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  printf 'out: %s\nerr: %s\nstatus %s' "$(cat "$work/out")" "$(cat "$work/err")" "$status"
}
put_queue() {  # put_queue TEXT_FILE: Q.ppd as cupsd leaves it
  require_scratch "$ppd_dir" "$scratch"
  rm -f "$scratch"/.zor_set_custompage.* "$queue" && cp "$1" "$queue" && chown root:lp "$queue" && chmod 0640 "$queue"
}
others() { find "$ppd_dir" -mindepth 1 -maxdepth 1 ! -name Q.ppd | sort; }
held() {  # held SYSCALL [MORE STRACE OPTIONS]: the tool, held 1 s as SYSCALL is entered the first time
  local syscall=$1
  shift
  strace -f -o /dev/null "$@" -e "inject=$syscall:delay_enter=1000000:when=1" "$tool" Q 120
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

echo "== extended attributes"
put_queue "$original"
setfacl -m u:nobody:r "$queue" && setfattr -n user.note -v "kept" "$queue" && setfattr -n security.zor -v label "$queue"
before=$(getfacl -cp "$queue"; stat -c '%a %U:%G' "$queue")
check "a run with an ACL and attributes" same "$(outcome "$tool" Q 120)" "$success"
check "the ACL, mode, owner and group are kept" same "$(getfacl -cp "$queue"; stat -c '%a %U:%G' "$queue")" "$before"
check "the user attribute is kept" same "$(getfattr --only-values -n user.note "$queue")" "kept"
check "the security attribute is kept" same "$(getfattr --only-values -n security.zor "$queue")" "label"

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
for writer in replace_by_rename write_in_place; do
  for syscall in writev fsync renameat2; do
    put_queue "$original"
    held "$syscall" >"$work/out" 2>"$work/err" &
    run=$!
    sleep 0.5
    "$writer"
    wait "$run"
    status=$?
    check "$writer while held in $syscall: the run succeeds" \
      same "$(cat "$work/out" "$work/err"; echo "status $status")" "Custom paper setting completion
status 0"
    check "$writer while held in $syscall: our length on the other writer's text" \
      cmp -s "$queue" "$work/other.120"
    check "$writer while held in $syscall: nothing left" same "$(others)" ""
  done
done

put_queue "$original"
(
  end=$((SECONDS + 4))
  while [ "$SECONDS" -lt "$end" ]; do replace_by_rename; sleep 0.1; done
) &
writer=$!
sleep 0.2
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
strace -o /dev/null -e trace=mmap -e "inject=mmap:delay_exit=1000000:when=${m:-1}" \
  "$tool" Q 120 >"$work/out" 2>"$work/err" &
run=$!
sleep 0.5
: >"$queue"  # cut short in place while it is mapped
wait "$run"
status=$?
check "a PPD cut short while it is read is reported" \
  same "$(cat "$work/out" "$work/err"; echo "status $status")" "Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: changed by another program while it was being rewritten
status 255"
check "and the other writer's file is left as it is" same "$(stat -c %s "$queue")" 0
check "with nothing beside it" same "$(others)" ""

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
held fsync -e inject=renameat2:error=EINVAL >"$work/out" 2>&1 &
run=$!
sleep 0.5
replace_by_rename
wait "$run"
check "without the atomic swap, another writer while held: the run succeeds" same "$(cat "$work/out")" \
  "Custom paper setting completion"
check "without the atomic swap: our length on the other writer's text" cmp -s "$queue" "$work/other.120"

echo "== killed runs"
put_queue "$original"
{
  strace -f -o /dev/null -e "inject=openat:error=EOPNOTSUPP:when=${n:-1}" \
    -e inject=fsync:delay_enter=3000000:when=1 "$tool" Q 120 >/dev/null 2>&1 &
  tracer=$!
  sleep 0.5
  pkill -KILL -P "$tracer"
  wait "$tracer"
} 2>/dev/null  # not bash's own "Killed" notice
check "a run killed while it writes a named file leaves it" \
  same "$(others | grep -c '/\.zor_set_custompage\.')" "1"
check "which the next run removes" same "$(outcome "$tool" Q 120)" "$success"
check "so nothing is left" same "$(others)" ""
check "and the PPD is whole" cmp -s "$queue" "$work/original.120"

echo "== an interrupt inside the store"
# Held just after the new file got its name, the run is sent TERM: the
# interrupt waits until the swap is over, so the new PPD is in place with
# nothing beside it, without a further run. (TERM: a background job of a
# script starts with SIGINT ignored.)
put_queue "$original"
{
  strace -f -o /dev/null -e inject=linkat:delay_exit=1000000:when=1 "$tool" Q 120 >/dev/null 2>&1 &
  tracer=$!
  sleep 0.5
  pkill -TERM -P "$tracer"  # a background job ignores SIGINT from the start
  wait "$tracer"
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
  sed -nE 's/^(fsync|renameat2?|unlinkat)\([0-9]+<([^>]*)>.*/\1 \2/p' |
  sed -E "s|^fsync $ppd_dir\$|fsync directory|; s|^fsync /.*|fsync new file|; s|^(renameat2?\|unlinkat) .*|\1|")
check "the new file is synced, swapped in, the old one removed, the directory synced" \
  same "$steps" "fsync new file
renameat2
unlinkat
fsync directory"

echo "== a directory that cannot be synced"
put_queue "$original"
check "a failed sync of the directory says the PPD is in place" \
  same "$(outcome strace -o /dev/null -e inject=fsync:error=EIO:when=2 "$tool" Q 120)" "out: 
err: The new PPD is in place, but it may not survive a crash:
/etc/cups/ppd/Q.ppd: Input/output error
status 255"
check "and it is" cmp -s "$queue" "$work/original.120"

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

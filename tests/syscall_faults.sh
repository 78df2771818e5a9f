#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Makes each system call of a run fail in turn: for every call the tool
# itself makes (from main's first on; not the loader's) and every time it
# makes it, one run in which that call, that time, fails with EIO (strace's
# fault injection). Twice: alone, and with another program (a preloaded
# stand-in) replacing the PPD just before the tool's swap; the list of kept
# lengths holds the queue's earlier length. Each run must end in one of:
#  - success: status 0, the success line (or the line that says it could
#    not be written), the PPD set, nothing beside it;
#  - refusal: status 255, a message that is not the printer name error (the
#    PPD is there), nothing on standard output, the PPD as it was (the other
#    program's, if it wrote), nothing beside it, and the list holding the
#    earlier length (a run that cannot take the runs' lock is one);
#  - the directory could not be synced after the swap: success, a line that
#    says the new PPD may not survive a crash, the new PPD in place;
#  - the old file, swapped out, could not be removed: success, a line that
#    names it, and the old text there, which the next storing run removes;
#  - another program's file, swapped out, could not be put back: success,
#    lines that name where it is kept, and it there, whole;
#  - the state could not be read once the lock was taken: success, and a
#    line that says the length will not come back when the PPD is
#    replaced; the list as it was (a list that cannot be written is a
#    refusal);
#  - the list's directory could not be synced: success, the list in place,
#    and a line that says it may not survive a crash.
# Once the PPD is in place, the length is kept in the list.
# In no run is a file of the other program lost. A PPD that is set keeps
# cupsd's root:lp 0640. Last, a PPD written a chunk at a time: a refused
# request to start its writeback, and a chunk's failed write. Works on a
# scratch directory over /etc/cups/ppd in a private mount namespace.
#   syscall_faults.sh TOOL FIXTURE_DIR OTHER_WRITER_PRELOAD
set -uo pipefail
shopt -s extglob
# shellcheck source=tests/sandbox.sh
source "$(dirname "$0")/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2 other_writer=$3
# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"
skip_emulated "$tool" "strace would make the emulator's own calls fail, not the tool's"
# shellcheck source=tests/held.sh
source "$(dirname "$0")/held.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
[ -f "$other_writer" ] || die "no preload at $other_writer"
# LeakSanitizer cannot work under strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

ppd_dir=/etc/cups/ppd
queue=$ppd_dir/Q.ppd
theirs=$ppd_dir/.theirs
# Another program, preloaded: it renames .theirs over the PPD before the swap.
other_program=(env "LD_PRELOAD=$other_writer" "ZOR_OTHER_WRITER_FILE=$theirs")
work=$(mktemp -d /var/tmp/zor-faults-XXXXXX)
mkdir "$work/ppd"
trap 'umount "$ppd_dir" 2>/dev/null; rm -rf "$work"' EXIT
bind_scratch "$work/ppd" "$ppd_dir"
private_kept_lengths "$work/kept"
original=$fixtures/vq-k20-80.ppd
other=$work/other.ppd
sed 's/^\*FileVersion: "1.0"/*FileVersion: "1.1"/' "$original" >"$other"
kept=/var/lib/zor-set-custompage/kept-lengths
# put_queues WITH_OTHER: Q.ppd as cupsd leaves it, the other program's
# file, and a list that keeps Q's earlier length.
put_queues() {
  put_queue "$original" && rm -f "$ppd_dir"/*.other-* "$theirs" && printf 'Q 110\n' >"$kept"
  if [ "$1" = 1 ]; then install -m 0640 -g lp "$other" "$theirs"; fi
}
# Whether the file the list held before is marked to be written into: only
# once the swap that put it aside is synced.
spare_ready() { [ "$(stat -c '%a %h' "${kept%/*}/.kept-lengths.new" 2>/dev/null)" = "600 1" ]; }
# kept_is LENGTH: the list keeps Q at LENGTH, and at no other.
kept_is() { [ "$(grep '^Q ' "$kept" 2>/dev/null)" = "Q $1" ]; }
set_to() { [ "$(stat -c '%a %U:%G' "$queue")" = "640 root:lp" ] && cmp -s "$queue" "$1"; }
# Where the other program's text is, whole: the PPD, or a file beside it.
other_text_whole() {
  local file
  for file in "$queue" "$work/other.120" $(others); do cmp -s "$file" "$other" && return 0; done
  cmp -s "$queue" "$work/other.120"
}

for name in original other; do
  put_queue "${!name}"
  "$tool" Q 120 >/dev/null || die "the plain run failed"
  cp "$queue" "$work/$name.120"
done

success="Custom paper setting completion"
# Said when the line could not be written, or the close of standard output
# failed after it (data written to NFS can be lost at close).
unwritten="The custom paper is set, but the line that says so could not be written: Input/output error"
# sweep WITH_OTHER: every call of a run made to fail in turn, and the
# outcomes counted.
sweep() {
  local with_other=$1 env=(env) marker count name first when status out err left base acted
  [ "$with_other" = 1 ] && env=("${other_program[@]}")
  put_queues "$with_other"
  strace -o "$work/trace" -qq "${env[@]}" "$tool" Q 120 >/dev/null || die "the traced run failed"
  # The tool's own calls start where main ignores SIGPIPE.
  marker=$(grep -n -m1 'rt_sigaction(SIGPIPE' "$work/trace" | cut -d: -f1)
  [ -n "$marker" ] || die "no start of main in the trace"
  names_in() { sed -nE 's/^([a-z0-9_]+)\(.*/\1/p'; }
  head -n "$((marker - 1))" "$work/trace" | names_in | sort | uniq -c >"$work/before"
  tail -n "+$marker" "$work/trace" | names_in | sort | uniq -c >"$work/own"
  runs=0 succeeded=0 refused=0 not_durable=0 old_left=0 swap_back=0 not_kept=0 list_not_durable=0 unconfined=0 lost=0 wrong=0
  while read -r count name; do
    [ "$name" = exit_group ] && continue
    first=$(awk -v n="$name" '$2 == n { print $1 }' "$work/before")
    first=$((${first:-0} + 1))
    for ((when = first; when < first + count; when++)); do
      put_queues "$with_other"
      strace -o /dev/null -qq -e "inject=$name:error=EIO:when=$when" "${env[@]}" "$tool" Q 120 >"$work/out" 2>"$work/err"
      status=$?
      runs=$((runs + 1))
      out=$(cat "$work/out") err=$(cat "$work/err")
      # Whether the other program got its file in: then it is the PPD as it was.
      acted=0 base=original
      if [ "$with_other" = 1 ] && [ ! -e "$theirs" ]; then acted=1 base=other; fi
      left=$(others)
      if [ "$acted" = 1 ] && ! other_text_whole; then
        lost=$((lost + 1))
      fi
      if [ "$status" = 0 ] && { { [ "$out" = "$success" ] && [ -z "$err" ]; } || { [ "$err" = "$unwritten" ] && [[ -z $out || $out == "$success" ]]; }; } &&
        set_to "$work/$base.120" && { [ -z "$left" ] || { [ "$acted" = 0 ] && [ "$left" = "$theirs" ]; }; } &&
        kept_is 120; then
        succeeded=$((succeeded + 1))
      elif [ "$status" = 0 ] && [ "$out" = "$success" ] && set_to "$work/$base.120" && kept_is 110 &&
        [[ $err == "This length is not kept, so it will not come back when the PPD is replaced: /var/lib/zor-set-custompage"*": Input/output error" ]]; then
        not_kept=$((not_kept + 1))
      elif [ "$status" = 0 ] && [ "$name" = fsync ] && [ "$out" = "$success" ] && set_to "$work/$base.120" &&
        kept_is 120 && ! spare_ready &&
        [ "$err" = "This length is kept, but the list of kept lengths may not survive a crash: /var/lib/zor-set-custompage: Input/output error" ]; then
        list_not_durable=$((list_not_durable + 1))
      elif [ "$status" = 0 ] && [ "$out" = "$success" ] && set_to "$work/$base.120" && kept_is 120 &&
        [ -z "$left" ] && [ "$(wc -l <<<"$err")" = 1 ] &&
        [[ $err == "This run could not "@(give up new privileges|confine itself with Landlock|give up the capabilities it does not use|filter its system calls)" ("*": Input/output error); it goes on "* ]]; then
        unconfined=$((unconfined + 1))
      elif [ "$status" = 255 ] && [ -z "$out" ] && [ -n "$err" ] && [[ $err != "Printer name error"* ]] &&
        cmp -s "$queue" "${!base}" && kept_is 110 &&
        { [ -z "$left" ] || { [ "$acted" = 0 ] && [ "$left" = "$theirs" ]; }; }; then
        refused=$((refused + 1))
      elif [ "$name" = unlinkat ] && [ "$status" = 0 ] && [ "$out" = "$success" ] && set_to "$work/$base.120" &&
        kept_is 120 && [ "$(wc -l <<<"$left")" = 1 ] && cmp -s "$left" "${!base}" &&
        [ "$err" = "The old PPD could not be removed: it is left as $left (Input/output error); the next run on a PPD there removes it" ] &&
        "$tool" Q 130 >/dev/null && [ -z "$(others)" ]; then
        old_left=$((old_left + 1))
      elif [ "$status" = 0 ] && [ "$out" = "$success" ] && [ "$name" = fsync ] &&
        [ "$err" = "The new PPD is in place, but it may not survive a crash: $queue: Input/output error" ] && set_to "$work/$base.120" && kept_is 120 && [ -z "$left" ]; then
        not_durable=$((not_durable + 1))
      elif [ "$status" = 0 ] && [ "$name" = renameat2 ] && [ "$out" = "$success" ] &&
        [[ $err == "Another program replaced the PPD while it was being rewritten, and its file could not be put back:"* ]] &&
        set_to "$work/original.120" && kept_is 120 && [ "$left" = "$(sed -n 's/.*is kept as //p' <<<"$err")" ] &&
        cmp -s "$left" "$other"; then
        swap_back=$((swap_back + 1))
      else
        wrong=$((wrong + 1))
        printf 'WRONG: %s failing the %s. time: status %s, out %q, err %q, PPD %s, beside it: %q\n' "$name" "$when" \
          "$status" "$out" "$err" "$(cmp -s "$queue" "$original" && echo old || { cmp -s "$queue" "$work/original.120" && echo new || echo other; })" "$left"
      fi
    done
  done <"$work/own"
  echo "$runs runs, each with one system call failing: $succeeded succeeded, $refused refused," \
    "$not_durable not durable (directory sync), $old_left left the old file for the next run," \
    "$swap_back could not put the other program's file back and kept it, $not_kept could not keep the length," \
    "$list_not_durable kept it in a list that may not survive a crash," \
    "$unconfined went on with less confinement, and said so;" \
    "$wrong wrong;" \
    "files of the other program lost: $lost"
}

echo "== a run alone"
sweep 0
check "every system call of a run was made to fail" [ "$runs" -gt 30 ]
check "every such run succeeded or refused with a message and the PPD as it was" [ "$wrong" = 0 ]
check "the directory sync's failure is the one run that says the new PPD may not survive" [ "$not_durable" = 1 ]
check "and the removal of the old file the one that leaves it for the next run" [ "$old_left" = 1 ]
check "every step of reading the list was made to fail too" [ "$not_kept" -ge 4 ]
check "the sync of the list's directory is the one after which the length is kept, but may not survive" [ "$list_not_durable" = 1 ]

echo "== another program replaces the PPD just before the swap"
sweep 1
check "every system call of such a run was made to fail" [ "$runs" -gt 40 ]
check "every such run ended as it may" [ "$wrong" = 0 ]
check "a failed swap back is the one run that keeps the other program's file" [ "$swap_back" = 1 ]
check "no file of the other program was lost" [ "$lost" = 0 ]

echo "== a swap back that fails, and then the look at what it left"
# Two calls fail: the swap back, and the look at the file it left under
# the new file's name, which the run then cannot set aside: the message
# says where it is, and the next run sets it aside.
# The swap back is the second exchange of the PPD (the list is swapped too).
put_queues 1
strace -o "$work/trace" -qq -e trace=renameat2 "${other_program[@]}" "$tool" Q 120 >/dev/null 2>&1
back=$(grep '^renameat2(' "$work/trace" | grep -n . | grep '"Q\.ppd", RENAME_EXCHANGE' | sed -n '2s/:.*//p')
check "a run that meets the other program's file swaps it back" test -n "$back"
put_queues 1
strace -o "$work/trace" -qq -e "inject=renameat2:error=EIO:when=${back:-2}" "${other_program[@]}" "$tool" Q 120 >/dev/null 2>&1
swap_back_at=$(grep -n '^renameat2(.* = -1 EIO' "$work/trace" | cut -d: -f1)
read -r look when <<<"$(call_at "$work/trace" \
  "$(awk -v from="${swap_back_at:-0}" 'from && NR > from && /^(newfstatat|fstatat64|statx)\(/ { print NR; exit }' "$work/trace")")"
check "the failed swap back is followed by a look at what it left" test -n "$look"
put_queues 1
strace -o /dev/null -qq -e "inject=renameat2:error=EIO:when=${back:-2}" -e "inject=$look:error=EIO:when=$when" \
  "${other_program[@]}" "$tool" Q 120 >"$work/out" 2>"$work/err"
check "that run succeeds, its PPD in place" same "$?" 0
left=$(sed -n "s|^The PPD holds this run's version; the other program's file is left as \(/etc/cups/ppd/\.zor_set_custompage\..*\)$|\1|p" "$work/err")
check "and says where the other program's file is left, under a name of ours" test -n "$left"
check "which holds it" cmp -s "$left" "$other"
check "with the PPD holding the run's version" set_to "$work/original.120"
check "the next run succeeds" same "$("$tool" Q 130 2>"$work/err")" "$success"
check "and sets that file aside, whole, and says so" \
  grep -q "^/etc/cups/ppd/Q\.ppd\.other-[A-Za-z0-9]*: another program's version" "$work/err"
check "it is there" other_text_whole
echo "== a PPD written a chunk at a time"
# Past 4 MiB, the new file is written a chunk at a time, and the kernel is
# asked to start writing out each whole chunk: that request failing changes
# nothing, since the sync after says what reached the disk; a chunk's own
# write failing refuses the run.
big=$work/big.ppd
"$(dirname "$0")/padded_ppd.sh" "$original" $((9 * 1024 * 1024)) >"$big"
put_big() { put_queue "$big" && rm -f "$ppd_dir"/*.other-* "$theirs" "$kept"; }
put_big
"$tool" Q 120 >/dev/null || die "the plain run on the large PPD failed"
cp "$queue" "$work/big.120"
put_big
strace -o "$work/trace" -qq -e inject=sync_file_range:error=EIO "$tool" Q 120 >"$work/out" 2>"$work/err"
check "a refused request to start the writeback: the run succeeds" same "$?" 0
check "and says so alone" same "$(cat "$work/out" "$work/err")" "$success"
check "asked once for each whole chunk" \
  same "$(grep -c '^sync_file_range([0-9]*, [1-9].* = -1 EIO\|^sync_file_range([0-9]*, 0, [1-9].* = -1 EIO' "$work/trace")" 2
check "and once for the whole file, before what must be durable first" \
  same "$(grep -c '^sync_file_range([0-9]*, 0, 0, .* = -1 EIO' "$work/trace")" 1
check "with the PPD set" set_to "$work/big.120"
check "and its length kept" grep -qx 'Q 120' "$kept"
# The write after the first chunk's request: the second chunk's.
second_chunk=$(awk '/^writev\(/ { n++ } /^sync_file_range\(/ { print n + 1; exit }' "$work/trace")
put_big
strace -o /dev/null -qq -e "inject=writev:error=EIO:when=$second_chunk" "$tool" Q 120 >"$work/out" 2>"$work/err"
check "the second chunk's write failing: the run is refused" same "$?" 255
check "and says why" grep -q 'Input/output error' "$work/err"
check "with the PPD as it was" cmp -s "$queue" "$big"
check "nothing beside it" same "$(others)" ""
check "and its length not kept" bash -c "! grep -qx 'Q 120' '$kept' 2>/dev/null"
finish

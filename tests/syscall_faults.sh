#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Makes each system call of a run fail in turn: for every call the tool
# itself makes (from main's first on; not the loader's) and every time it
# makes it, one run in which that call, that time, fails with EIO (strace's
# fault injection). Each run must end in one of:
#  - success: status 0, the success line (or the line that says it could
#    not be written), the PPD set, nothing beside it;
#  - refusal: status 255, a message, nothing on standard output, the PPD as
#    it was, nothing beside it;
#  - the one exception the manual names: the directory could not be synced
#    after the swap; status 255, that message, the new PPD in place;
#  - the old file, swapped out, could not be removed: success, and the old
#    text beside the new PPD under a new file's name, which the next run
#    that stores a PPD there removes, as it removes what a killed run leaves.
# A PPD that is set keeps cupsd's root:lp 0640.
# Works on a scratch directory over /etc/cups/ppd in a private mount
# namespace.
#   syscall_faults.sh TOOL FIXTURE_DIR
set -uo pipefail
if [ -z "${ZOR_FAULTS_SANDBOX:-}" ]; then
  exec env ZOR_FAULTS_SANDBOX=1 unshare --mount --propagation private "$0" "$@"
fi
tool=$1 fixtures=$2
# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"
# shellcheck source=tests/sandbox.sh
source "$(dirname "$0")/sandbox.sh"
command -v strace >/dev/null || die "strace is missing"
[ -x "$tool" ] || die "no tool at $tool"
# LeakSanitizer cannot work under strace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

ppd_dir=/etc/cups/ppd
queue=$ppd_dir/Q.ppd
work=$(mktemp -d /var/tmp/zor-faults-XXXXXX)
mkdir "$work/ppd"
trap 'umount "$ppd_dir" 2>/dev/null; rm -rf "$work"' EXIT
bind_scratch "$work/ppd" "$ppd_dir"
original=$fixtures/vq-k20-80.ppd
put_queue() {
  require_scratch "$ppd_dir" "$work/ppd"
  rm -f "$ppd_dir"/.zor_set_custompage.* "$queue" && cp "$original" "$queue" && chown root:lp "$queue" && chmod 0640 "$queue"
}
others() { find "$ppd_dir" -mindepth 1 -maxdepth 1 ! -name Q.ppd | sort; }
is_set() { cmp -s "$queue" "$work/expected" && [ "$(stat -c '%a %U:%G' "$queue")" = "640 root:lp" ]; }

put_queue
"$tool" Q 120 >/dev/null || die "the plain run failed"
cp "$queue" "$work/expected"
put_queue
strace -o "$work/trace" -qq "$tool" Q 120 >/dev/null || die "the traced run failed"
# The tool's own calls start where main ignores SIGPIPE.
marker=$(grep -n -m1 'rt_sigaction(SIGPIPE' "$work/trace" | cut -d: -f1)
[ -n "$marker" ] || die "no start of main in the trace"
names_in() { sed -nE 's/^([a-z0-9_]+)\(.*/\1/p'; }
head -n "$((marker - 1))" "$work/trace" | names_in | sort | uniq -c >"$work/before"
tail -n "+$marker" "$work/trace" | names_in | sort | uniq -c >"$work/own"

success="Custom paper setting completion"
unwritten="The custom paper is set, but the line that says so could not be written: Input/output error"
runs=0 succeeded=0 refused=0 not_durable=0 old_left=0 wrong=0
while read -r count name; do
  [ "$name" = exit_group ] && continue
  first=$(awk -v n="$name" '$2 == n { print $1 }' "$work/before")
  first=$((${first:-0} + 1))
  for ((when = first; when < first + count; when++)); do
    put_queue
    strace -o /dev/null -qq -e "inject=$name:error=EIO:when=$when" "$tool" Q 120 >"$work/out" 2>"$work/err"
    status=$?
    runs=$((runs + 1))
    out=$(cat "$work/out") err=$(cat "$work/err") left=$(others)
    if [ "$status" = 0 ] && { { [ "$out" = "$success" ] && [ -z "$err" ]; } || { [ -z "$out" ] && [ "$err" = "$unwritten" ]; }; } &&
      is_set && [ -z "$left" ]; then
      succeeded=$((succeeded + 1))
    elif [ "$status" = 255 ] && [ -z "$out" ] && [ -n "$err" ] && cmp -s "$queue" "$original" && [ -z "$left" ]; then
      refused=$((refused + 1))
    elif [ "$name" = unlinkat ] && [ "$status" = 0 ] && [ "$out" = "$success" ] && is_set &&
      [ "$(wc -l <<<"$left")" = 1 ] && cmp -s "$left" "$original" && "$tool" Q 130 >/dev/null && [ -z "$(others)" ]; then
      old_left=$((old_left + 1))
    elif [ "$status" = 255 ] && [[ $err == "The new PPD is in place, but it may not survive a crash:"* ]] &&
      is_set && [ -z "$left" ]; then
      not_durable=$((not_durable + 1))
    else
      wrong=$((wrong + 1))
      printf 'WRONG: %s failing the %s. time: status %s, out %q, err %q, PPD %s, beside it: %q\n' "$name" "$when" \
        "$status" "$out" "$err" "$(cmp -s "$queue" "$original" && echo old || { cmp -s "$queue" "$work/expected" && echo new || echo other; })" "$left"
    fi
  done
done <"$work/own"
echo "$runs runs, each with one system call failing: $succeeded succeeded, $refused refused," \
  "$not_durable not durable (directory sync), $old_left left the old file for the next run, $wrong wrong"
check "every system call of a run was made to fail" [ "$runs" -gt 30 ]
check "every such run succeeded or refused with a message and the PPD as it was" [ "$wrong" = 0 ]
check "the directory sync's failure is the one run that says the new PPD may not survive" [ "$not_durable" = 1 ]
check "and the removal of the old file the one that leaves it for the next run" [ "$old_left" = 1 ]
finish

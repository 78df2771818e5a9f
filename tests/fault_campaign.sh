#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Fault campaign against the built tool, in a private mount namespace with a
# scratch directory (on disk, so that fsync is real) over /etc/cups/ppd:
#  - kills: each run killed with SIGKILL after a random delay while it
#    works; the PPD must be exactly the old or the new text, with its mode,
#    owner, group, ACL and attribute; what is left behind is counted, and
#    one normal run afterwards must leave nothing;
#  - another writer that keeps replacing the PPD while runs go: the PPD
#    must always be the other writer's text, with or without one of our
#    lengths, and never one of our lengths on the old text; and with runs
#    killed meanwhile, no text of the other writer may be lost;
#  - concurrency: two runs at once with different lengths; the PPD must be
#    exactly one of the two results;
#  - a full disk, a read-only file system, an unprivileged user, a directory
#    in the PPD's place, a dangling symbolic link: the right message, status
#    255, nothing changed;
#  - random bytes as the queue name and the length: no crash, only the
#    documented messages.
# Prints its figures.
#   fault_campaign.sh TOOL FIXTURE_DIR [KILLS ROUNDS FAULTS_PER_KIND ARGUMENTS]
set -uo pipefail
# shellcheck source=tests/sandbox.sh
source "$(dirname "$0")/sandbox.sh"
in_private_namespace "$@"
tool=$1 fixtures=$2 kills=${3:-40} rounds=${4:-20} per_kind=${5:-3} arguments=${6:-300}

# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"
for command in setfacl getfacl setfattr getfattr setpriv timeout; do
  command -v "$command" >/dev/null || die "$command is missing: install acl, attr, util-linux"
done
[ -x "$tool" ] || die "no tool at $tool"

ppd_dir=/etc/cups/ppd
work=$(mktemp -d /var/tmp/zor-campaign-XXXXXX)
scratch=$work/ppd
mkdir -p "$scratch"
chmod 0755 "$scratch"
cleanup() {
  while umount "$ppd_dir" 2>/dev/null; do :; done
  rm -rf "$work"
}
trap cleanup EXIT
bind_scratch "$scratch" "$ppd_dir"
private_kept_lengths "$work/kept"

usage='Usage: zor_set_custompage [CUPS PrinterName] [Height]
    [CUPS PrinterName] : PPD FileName
                         see /etc/cups/ppd directory
    [Height] : Paper Length (Unit=mm)'
rights='Failed to create a custom paper.
This setting needs superuser privileges.'
queue=$ppd_dir/Q.ppd
# Mode, owner, group, an ACL entry and a user attribute.
facts() {
  echo "$(stat -c '%a %U:%G' "$1") $(getfacl -cp "$1" 2>/dev/null | grep -c '^user:nobody:r--')" \
    "$(getfattr --only-values -n user.note "$1" 2>/dev/null)"
}
kept_facts="640 root:lp 1 kept"
on_scratch() { [ "$(stat -f -c %T "$ppd_dir")" = tmpfs ] || require_scratch "$ppd_dir" "$scratch"; }
put_queue_with_attributes() {  # TEXT_FILE [MODE]: Q.ppd as cupsd leaves it, with an ACL and an attribute
  put_queue "$@" && setfacl -m u:nobody:r "$queue" && setfattr -n user.note -v kept "$queue"
}
count_others() { others | grep -c .; }

# A multi-megabyte PPD, that takes a while to store.
big=$work/big.ppd
"$(dirname "$0")/padded_ppd.sh" "$fixtures/vq-k30-80-large.ppd" $((6 * 1024 * 1024)) >"$big"
# The results to expect, from runs that were not disturbed.
for length in 100 250; do
  put_queue_with_attributes "$big"
  "$tool" Q "$length" >/dev/null || { echo "the undisturbed run failed"; exit 1; }
  cp "$queue" "$work/big.$length"
done
echo "PPD of $(stat -c %s "$big") bytes on $(df --output=fstype "$scratch" | tail -n 1 | tr -d ' ')"

# How long a run takes, to spread the kills over it.
put_queue_with_attributes "$big"
start=$(date +%s%N)
for _ in 1 2 3 4 5; do "$tool" Q 100 >/dev/null; "$tool" Q 250 >/dev/null; done
run_ns=$((($(date +%s%N) - start) / 10))
echo "one run takes $((run_ns / 1000)) us"

# One run sent SIGNAL at a random moment up to 1.5 runs' length, and what
# it leaves: the PPD (the old text, the new one or anything else), its
# permissions, and files beside it, which are counted and then removed.
disturbed_run() {  # disturbed_run SIGNAL
  local next=$((current == 100 ? 250 : 100))
  local delay_ns=$(((RANDOM * 32768 + RANDOM) % (run_ns * 3 / 2 + 1)))
  # The braces keep bash's own "Killed" notice off the report.
  { timeout --signal="$1" "$(printf '0.%09d' "$delay_ns")" "$tool" Q "$next" >/dev/null 2>&1; } 2>/dev/null
  if [ $? = 0 ]; then finished=$((finished + 1)); else stopped=$((stopped + 1)); fi
  if cmp -s "$queue" "$work/big.$current"; then old=$((old + 1))
  elif cmp -s "$queue" "$work/big.$next"; then new=$((new + 1)); current=$next
  else other=$((other + 1)); put_queue_with_attributes "$work/big.$current"
  fi
  [ "$(facts "$queue")" = "$kept_facts" ] || perms_bad=$((perms_bad + 1))
  # Left for the next run to remove.
  local left
  left=$(count_others)
  if [ "$left" != 0 ]; then left_runs=$((left_runs + 1)) left_files=$((left_files + left)); fi
}
reset_counts() { stopped=0 finished=0 old=0 new=0 other=0 perms_bad=0 left_runs=0 left_files=0; }
report_counts() {  # report_counts WHAT RUNS
  echo "$1: $2 runs (stopped while working: $stopped, finished first: $finished);" \
    "PPD old: $old, new: $new, anything else: $other; permissions or attributes lost: $perms_bad;" \
    "files beside the PPD after the run: $left_files after $left_runs runs"
}

# Kills.
put_queue_with_attributes "$work/big.250"
current=250
reset_counts
for ((i = 0; i < kills; i++)); do disturbed_run KILL; done
report_counts kills "$kills"
check "every kill left the old or the new PPD" [ "$other" = 0 ]
check "every kill kept root:lp 0640, the ACL and the attribute" [ "$perms_bad" = 0 ]
check "some runs were killed while working" [ "$stopped" -gt 0 ]
"$tool" Q "$current" >/dev/null
echo "after one more run: $(count_others) files beside the PPD"
check "one more run leaves nothing of the killed ones" [ "$(count_others)" = 0 ]

# Interrupts: SIGINT or SIGTERM, as from Ctrl-C or a script's timeout.
# These can be caught, so nothing may be left behind.
interrupts=$((kills / 2))
reset_counts
for ((i = 0; i < interrupts; i++)); do disturbed_run "$((i % 2 ? 2 : 15))"; done
report_counts "interrupts (SIGINT or SIGTERM)" "$interrupts"
check "every interrupt left the old or the new PPD" [ "$other" = 0 ]
check "every interrupt kept root:lp 0640, the ACL and the attribute" [ "$perms_bad" = 0 ]
check "some interrupts came while the tool worked" [ "$stopped" -gt 0 ]
check "no interrupt left anything behind" [ "$left_files" = 0 ]

# Two runs at once.
a=0 b=0 other=0 failures=0
for ((i = 0; i < rounds; i++)); do
  put_queue_with_attributes "$big"
  "$tool" Q 100 >/dev/null 2>&1 & first=$!
  "$tool" Q 250 >/dev/null 2>&1 & second=$!
  wait "$first" || failures=$((failures + 1))
  wait "$second" || failures=$((failures + 1))
  if cmp -s "$queue" "$work/big.100"; then a=$((a + 1))
  elif cmp -s "$queue" "$work/big.250"; then b=$((b + 1))
  else other=$((other + 1))
  fi
done
echo "concurrency: $rounds rounds of two runs; PPD for 100 mm: $a, for 250 mm: $b," \
  "anything else: $other; failed runs: $failures; left behind: $(count_others)"
check "two runs at once leave one of their results" [ "$other" = 0 ]
check "two runs at once both succeed" [ "$failures" = 0 ]
check "two runs at once leave nothing behind" [ "$(count_others)" = 0 ]

# Another writer that keeps replacing the PPD with texts of its own while
# our runs go. Each of its texts is the big one with a comment line of its
# own; ours must never come back.
for n in 1 2; do
  { echo "*% Written by the other writer, version $n"; cat "$big"; } >"$work/theirs.$n"
  for length in 100 250; do
    put_queue_with_attributes "$work/theirs.$n"
    "$tool" Q "$length" >/dev/null
    cp "$queue" "$work/theirs.$n.$length"
  done
done
put_queue_with_attributes "$work/big.250"
end_file=$work/writer.stop
rm -f "$end_file"
(
  n=1
  while [ ! -e "$end_file" ]; do
    cp "$work/theirs.$n" "$ppd_dir/.theirs" && mv "$ppd_dir/.theirs" "$queue" && echo "$n" >"$work/last"
    n=$((3 - n))
    sleep 0.05
  done
) &
writer=$!
until [ -s "$work/last" ]; do sleep 0.01; done  # its first text is in place before our first run
theirs=0 with_ours=0 ours_on_old=0 other=0 gave_up=0 succeeded=0
for ((i = 0; i < rounds; i++)); do
  length=$((i % 2 ? 100 : 250))
  if "$tool" Q "$length" >/dev/null 2>"$work/err"; then succeeded=$((succeeded + 1))
  elif grep -q 'changed by another program' "$work/err"; then gave_up=$((gave_up + 1))
  else echo "unexpected: $(cat "$work/err")"
  fi
  cp "$queue" "$work/now"
  state=other
  for f in "$work"/theirs.[12]; do cmp -s "$work/now" "$f" && state=theirs; done
  for f in "$work"/theirs.[12].*; do cmp -s "$work/now" "$f" && state=with_ours; done
  for f in "$work"/big.*; do cmp -s "$work/now" "$f" && state=ours_on_old; done
  case $state in
    theirs) theirs=$((theirs + 1)) ;;
    with_ours) with_ours=$((with_ours + 1)) ;;
    ours_on_old) ours_on_old=$((ours_on_old + 1)) ;;
    *) other=$((other + 1)) ;;
  esac
done
echo "another writer: $rounds runs ($succeeded succeeded, $gave_up gave up after three tries);" \
  "PPD afterwards: the other writer's text $theirs, with one of our lengths $with_ours," \
  "our length on the old text $ours_on_old, anything else $other"
check "another writer's text is never undone" [ "$ours_on_old" = 0 ]
check "and never mixed" [ "$other" = 0 ]
check "every run succeeded or said that the PPD kept changing" [ $((succeeded + gave_up)) = "$rounds" ]

# Runs killed at a random moment while the other writer goes on; after each,
# the writer pauses, one more run settles what the killed one left, and the
# writer's last text must be whole on disk: the PPD (with or without one of
# our lengths) or a file kept beside it.
lost=0 kept_files=0 garbled=0
for ((i = 0; i < rounds; i++)); do
  delay_ns=$(((RANDOM * 32768 + RANDOM) % (run_ns * 3 / 2 + 1)))
  { timeout --signal=KILL "$(printf '0.%09d' "$delay_ns")" "$tool" Q $((i % 2 ? 100 : 250)) >/dev/null 2>&1; } 2>/dev/null
  : >"$end_file"
  wait "$writer"
  "$tool" Q $((i % 2 ? 250 : 100)) >/dev/null 2>"$work/err"
  last=$(cat "$work/last")
  whole=0
  for f in "$queue" "$ppd_dir"/Q.ppd.other-* "$ppd_dir"/zor_set_custompage.other-*; do
    [ -f "$f" ] || continue
    for want in "$work/theirs.$last" "$work/theirs.$last".*; do cmp -s "$f" "$want" && whole=1; done
  done
  [ "$whole" = 1 ] || lost=$((lost + 1))
  for f in "$ppd_dir"/Q.ppd.other-* "$ppd_dir"/zor_set_custompage.other-*; do
    [ -f "$f" ] || continue
    kept_files=$((kept_files + 1))
    cmp -s "$f" "$work/theirs.1" || cmp -s "$f" "$work/theirs.2" || garbled=$((garbled + 1))
    rm -f "$f"
  done
  rm -f "$end_file"
  (
    n=$last
    while [ ! -e "$end_file" ]; do
      n=$((3 - n))
      cp "$work/theirs.$n" "$ppd_dir/.theirs" && mv "$ppd_dir/.theirs" "$queue" && echo "$n" >"$work/last"
      sleep 0.05
    done
  ) &
  writer=$!
done
: >"$end_file"
wait "$writer"
echo "kills while another writer goes on: $rounds runs; files of the other writer lost: $lost;" \
  "kept beside the PPD: $kept_files, of which not the other writer's text: $garbled"
check "no kill lost a file of the other writer" [ "$lost" = 0 ]
check "every file kept is the other writer's, whole" [ "$garbled" = 0 ]
rm -f "$ppd_dir/.theirs"

# Faults of the environment, each a few times.
small=$fixtures/vq-k20-80.ppd
expect_refusal() {  # expect_refusal KIND EXPECTED_STDERR [RUNNER...]
  local kind=$1 expected=$2; shift 2
  cp "$queue" "$work/before" 2>/dev/null || rm -f "$work/before"
  local status
  "$@" "$tool" Q 100 >"$work/out" 2>"$work/err"
  status=$?
  check "$kind: status 255" [ "$status" = 255 ]
  check "$kind: nothing on standard output" same "$(cat "$work/out")" ""
  check "$kind: message" same "$(cat "$work/err")" "$expected"
  if [ -f "$work/before" ]; then check "$kind: PPD unchanged" cmp -s "$queue" "$work/before"; fi
}
declare -A injected
for ((i = 0; i < per_kind; i++)); do
  # A full disk: a file system too small for a second copy, which fills
  # up at a different point of the write each time.
  big_kb=$(($(stat -c %s "$big") / 1024))
  size_kb=$((big_kb + 64 + (i * 997 + 311) % (big_kb - 128)))
  mount_fresh tmpfs "size=${size_kb}k,mode=0755" "$ppd_dir"
  put_queue_with_attributes "$big"
  expect_refusal "full disk" "Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: No space left on device"
  check "full disk: nothing left behind" [ "$(count_others)" = 0 ]
  unmount "$ppd_dir"
  require_scratch "$ppd_dir" "$scratch"

  put_queue_with_attributes "$small"
  bind_scratch "$scratch" "$ppd_dir"
  mount -o remount,bind,ro "$ppd_dir" || die "cannot make $ppd_dir read-only"
  expect_refusal "read-only file system" "Failed to create a custom paper.
/etc/cups/ppd/Q.ppd: Read-only file system"
  unmount "$ppd_dir"
  require_scratch "$ppd_dir" "$scratch"

  put_queue_with_attributes "$small" 0644
  expect_refusal "unprivileged user" "$rights" setpriv --reuid=nobody --regid=nogroup --clear-groups
  check "unprivileged user: nothing left behind" [ "$(count_others)" = 0 ]

  on_scratch
  rm -f "$queue" && mkdir "$queue"
  expect_refusal "directory in the PPD's place" "Printer name error(/etc/cups/ppd/Q.ppd)
$usage"
  rmdir "$queue"

  on_scratch
  ln -s missing.ppd "$queue"
  expect_refusal "dangling symbolic link" "Printer name error(/etc/cups/ppd/Q.ppd)
$usage"
  on_scratch
  rm -f "$queue"
  for kind in "full disk" "read-only file system" "unprivileged user" "directory" "dangling link"; do
    injected[$kind]=$((${injected[$kind]:-0} + 1))
  done
done
for kind in "${!injected[@]}"; do echo "fault injected: $kind, ${injected[$kind]} times"; done

# Random bytes as arguments. A success must have written what the length
# that C's "%d" reads from the argument asks for.
put_queue_with_attributes "$small"
expected_for() {  # expected_for LENGTH: the small fixture set to LENGTH mm
  local pts
  pts=$(points "$1")
  sed -e "s/^\(\*Page\(Size\|Region\) SELECTPAPERXXMM\/Custom Paper Size\)(72mm \* 200mm): \"<<\/PageSize\[204 567\]/\1(72mm * $1mm): \"<<\/PageSize[204 $pts]/" \
    -e "s/^\*ImageableArea SELECTPAPERXXMM: \"0 0 204 567\"/*ImageableArea SELECTPAPERXXMM: \"0.0 0.0 204.0 $pts.0\"/" \
    -e "s/^\*PaperDimension SELECTPAPERXXMM: \"204 567\"/*PaperDimension SELECTPAPERXXMM: \"204 $pts\"/" "$small"
}
# The length "%d" reads: leading white space, an optional +, the digits.
read_length() { LC_ALL=C sed -nE 's/^[[:space:]]*\+?0*([0-9]+).*/\1/p' <<<"$1" | head -n 1; }
"$tool" Q 200 >/dev/null
expected_for 200 >"$work/expected"
check "the campaign's own reading of a length agrees with the tool at 200 mm" cmp -s "$queue" "$work/expected"
cp "$work/expected" "$work/state"
successes=0 refusals=0 undocumented=0 crashes=0 wrong=0
random_text() { head -c "$1" /dev/urandom | tr -d '\0'; }
for ((i = 0; i < arguments; i++)); do
  if ((RANDOM % 2)); then name=Q; else name=$(random_text $((RANDOM % 300))); fi
  length=$(random_text $((RANDOM % 12)))
  ((RANDOM % 4)) || length=$((RANDOM % 400))
  out=$("$tool" "$name" "$length" 2>"$work/err"; echo "status $?")
  err=$(cat "$work/err"; echo .)
  err=${err%.}
  case "$out" in
    "Custom paper setting completion"$'\n'"status 0")
      successes=$((successes + 1))
      expected_for "$(read_length "$length")" >"$work/state"
      # Queue names match without regard to case: a random "q" is Q's.
      if ! cmp -s "$queue" "$work/state" || [[ $name != [Qq] ]]; then
        wrong=$((wrong + 1))
        printf 'wrong result for %q %q\n' "$name" "$length"
        cp "$queue" "$work/state"
      fi
      continue ;;
    "status 255") refusals=$((refusals + 1)) ;;
    *) crashes=$((crashes + 1)); echo "unexpected: $out"; continue ;;
  esac
  case "$err" in
    "Printer name error("*")"$'\n'"$usage"$'\n') ;;
    "Paper length error (0 < height_value <= 300)"$'\n') ;;
    *) undocumented=$((undocumented + 1)); printf 'undocumented message: %q\n' "$err" ;;
  esac
  # A refusal leaves the PPD as the last success left it.
  if ! cmp -s "$queue" "$work/state"; then
    wrong=$((wrong + 1))
    printf 'a refusal changed the PPD: %q %q\n' "$name" "$length"
    cp "$queue" "$work/state"
  fi
done
echo "random arguments: $arguments runs; succeeded: $successes (wrong result: $wrong)," \
  "refused: $refusals, crashed or other status: $crashes, undocumented messages: $undocumented"
check "random arguments never crash" [ "$crashes" = 0 ]
check "random arguments get only documented messages" [ "$undocumented" = 0 ]
check "every random success wrote what its length asks for, every refusal nothing" [ "$wrong" = 0 ]
check "only the queue's PPD is left" [ "$(count_others)" = 0 ]

finish

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Each row of doc/PERFORMANCE.md's table in one run, the tool against its
# own floor or peer (bench/alternate.py times them in turn and checks each
# timed run did its work):
#   - a storing run on PPDs of about 4 KB, 1 MB and 64 MB, against the
#     safe-store floor (bench/safe_store_floor.c); each run stores anew;
#   - the watch taking a burst of 100 PPDs renamed into place by one
#     process, until each holds its kept length, against 100 safe stores of
#     the same files, a process each;
#   - a storing run with a running scheduler told, against
#     `lpadmin -p Q -P FILE`; after each, the scheduler's media list has the
#     new size.
# Runs as root in a private mount namespace, with a private cupsd and
# scratch directories on disk over /etc/cups and the list of kept lengths.
#   bench/costs.sh TOOL [ROUNDS]   (needs cc, python3, cupsd, lpadmin, ipptool)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/../tests/sandbox.sh"
# shellcheck source=tests/checks.sh
source "$here/../tests/checks.sh"
# shellcheck source=tests/cups/private_cupsd.sh
source "$here/../tests/cups/private_cupsd.sh"
in_private_namespace "$@"
tool=$(realpath "$1") rounds=${2:-20}
fixture=$here/../tests/fixtures/vq-k20-80.ppd
queues=100
work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
watch_pid='' cupsd_pid=''
stop_watch() {
  [ -n "$watch_pid" ] || return 0
  kill -TERM "$watch_pid" 2>/dev/null
  wait "$watch_pid" 2>/dev/null || true
  watch_pid=
}
cleanup() {
  set +e
  stop_watch
  umount -l "$work/mounts" 2>/dev/null
  [ -n "$cupsd_pid" ] && kill -TERM "$cupsd_pid" 2>/dev/null && wait "$cupsd_pid" 2>/dev/null
  umount /etc/cups /var/lib/zor-set-custompage 2>/dev/null
  umount /var/lib 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "costs: $*" >&2; exit 1; }

socket=$work/cups.sock port=$(free_port)
make_cups_world "$work" "$socket" "$port"
bind_scratch "$work/etc" /etc/cups
private_kept_lengths "$work/kept"
ppd=/etc/cups/ppd
# The floor's files: on the same file system, in directories of their own.
mkdir -p "$work/floor/ppd" "$work/floor/list"
floor="$work/floor_store"
floor_list=$work/floor/list/kept-lengths
cc -O2 -o "$floor" "$here/safe_store_floor.c"

# row WHAT TARGET PLAN: the two commands of PLAN timed; prints the row.
row() {
  sync  # each row starts from a disk with nothing left to write
  python3 "$here/alternate.py" "$rounds" "$3" >"$work/out" || fail "$1: the benchmark stopped"
  local peer_ms tool_ms ratio
  { read -r peer_ms _ && read -r tool_ms ratio; } <"$work/out"
  printf '| %s | %s | %s | %s | %s |\n' "$1" "$tool_ms" "$peer_ms" "$ratio" "$2"
}
# The tool's storing runs on Q, two lengths in turn, each a new file.
storing_runs() {
  printf 'command storing run\nrun %s Q 110\ncheck-new %s\nvariant\nrun %s Q 100\ncheck-new %s\n' \
    "$tool" "$ppd/Q.ppd" "$tool" "$ppd/Q.ppd"
}
# A PPD of about the given size, as cupsd leaves it.
make_ppd() {  # make_ppd BYTES FILE
  "$here/../tests/padded_ppd.sh" "$fixture" "$1" >"$2"
  chown root:lp "$2" && chmod 0640 "$2"
}

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)," \
  "$(sed -n 's/^model name.*: //p' /proc/cpuinfo | head -n 1); kernel $(uname -r);" \
  "file system: $(df --output=fstype "$work" | tail -n 1 | tr -d ' '); $(date -u +%F); $rounds rounds"
echo "| what | tool ms | floor or peer ms | × | target |"
echo "| --- | ---: | ---: | ---: | --- |"

for size in 4096 1048576 67108864; do
  make_ppd "$size" "$ppd/Q.ppd"
  cp -p "$ppd/Q.ppd" "$work/floor/ppd/Q.ppd"
  "$tool" Q 100 >/dev/null
  target='≤ 1.0'
  [ "$size" = 4096 ] && target='≤ 1.10'
  {
    printf 'command floor\nrun %s %s %s\ncheck-new %s\n' "$floor" "$work/floor/ppd/Q.ppd" \
      "$floor_list" "$work/floor/ppd/Q.ppd"
    storing_runs
  } >"$work/plan"
  row "storing run, $(numfmt --to=iec "$size")B PPD, against the safe-store floor" "$target" "$work/plan"
done

# How a 4 KB storing run grows with the machine's mounts: as many again
# mounted here, in this namespace, on a tmpfs of their own.
mkdir "$work/mounts"
mount -t tmpfs -o size=1m tmpfs "$work/mounts" || fail "cannot mount a tmpfs"
make_ppd 4096 "$ppd/Q.ppd"
storing_runs >"$work/plan"
mounted=0
for more in 0 250 1000; do
  "$tool" Q 100 >/dev/null
  for (( ; mounted < more; mounted++)); do
    mkdir "$work/mounts/$mounted"
    mount -t tmpfs -o size=4k tmpfs "$work/mounts/$mounted" || fail "cannot mount a tmpfs"
  done
  python3 "$here/alternate.py" "$rounds" "$work/plan" >"$work/out" || fail "the mounts' row stopped"
  read -r ms _ <"$work/out"
  echo "| storing run, 4.0KB PPD, $(wc -l </proc/self/mountinfo) mounts | $ms | | | |"
done
umount -l "$work/mounts"
rm -f "$ppd/Q.ppd"

# The burst: every queue kept at 120 mm and set, then the watch.
for ((i = 1; i <= queues; i++)); do
  install -m 0640 -g lp "$fixture" "$ppd/Q$i.ppd"
  install -m 0640 -g lp "$fixture" "$work/floor/ppd/Q$i.ppd"
  "$tool" "Q$i" 120 >/dev/null
done
setsid "$tool" --watch >"$work/watch.log" 2>&1 &
watch_pid=$!
no_pass() { ! pgrep -P "$watch_pid" >/dev/null; }
started() { grep -q . "$work/watch.log" && no_pass; }
eventually started || fail "the watch did not start"
floor_files=$(for ((i = 1; i <= queues; i++)); do printf '%s ' "$work/floor/ppd/Q$i.ppd"; done)
cat >"$work/plan" <<PLAN
command $queues safe stores
run-each $queues $floor $work/floor/ppd/Q{}.ppd
check-new $floor_files
command the watch
prepare for i in \$(seq 1 $queues); do install -m 0640 -g lp $fixture $ppd/Q\$i.ppd.N; done; for _ in \$(seq 1 1200); do pgrep -P $watch_pid >/dev/null || exit 0; sleep 0.1; done; exit 1
run-burst $ppd $queues (72mm * 120mm)
PLAN
row "the watch, $queues PPDs replaced at once, against $queues safe stores" "≤ 1.0" "$work/plan"
stop_watch
rm -f "$ppd"/Q*.ppd

# Told: a scheduler with the queue, and the two sizes each side sets in
# turn, so that every run changes the PPD.
export CUPS_SERVER=$socket
start_cupsd "$work" >/dev/null || fail "cupsd did not start"
lpadmin -p Q -E -v file:///dev/null -P "$fixture" 2>/dev/null || fail "lpadmin could not add Q"
for length in 120 130; do
  "$tool" Q "$length" >/dev/null
  cp "$ppd/Q.ppd" "$work/Q-$length.ppd"
done
cat >"$work/media-has" <<SCRIPT
#!/bin/bash
# media-has MM: the scheduler's media list for Q has the VQ-K20's width by MM.
source "$here/../tests/sandbox.sh"
source "$here/../tests/cups/private_cupsd.sh"
media_of_port $port Q media-supported | grep -qx "\$(pwg_size 204 "\$(points "\$1")")"
SCRIPT
chmod +x "$work/media-has"
cat >"$work/plan" <<PLAN
command lpadmin -P
run /usr/sbin/lpadmin -p Q -P $work/Q-120.ppd
check $work/media-has 120
variant
run /usr/sbin/lpadmin -p Q -P $work/Q-130.ppd
check $work/media-has 130
command told run
run $tool Q 100
check-new $ppd/Q.ppd
check $work/media-has 100
variant
run $tool Q 110
check-new $ppd/Q.ppd
check $work/media-has 110
PLAN
row "storing run with the scheduler told, against lpadmin -p Q -P FILE" "≤ 1.0" "$work/plan"

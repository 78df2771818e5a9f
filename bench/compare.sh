#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process comparison on PPDs of about 4 KB, 1 MB and 64 MB: storing
# runs of the tool (two lengths in turn, so that each run rewrites the PPD
# and its kept length) against the floor of what such a run must do
# (bench/safe_store_floor.c: the PPD copied to a new file, owner and mode,
# fsync, rename, fsync of the directory; then a one-line list in another
# directory, the same way), against dd with fsync, and against `sed -i`
# with the same six substitutions. After each timed run of the tool, the
# floor and sed, outside the time, the file must be a new one (another
# inode), or the benchmark stops: every run does the work it is named for.
# The commands run in turn, round after round, so that a drift of the
# machine touches all of them alike; each figure is a median, and "x floor"
# is the median of the per-round ratios. Peak memory is the maximum
# resident set size from /usr/bin/time.
# Runs as root in a private mount namespace, with a scratch directory on
# disk over /etc/cups/ppd.
#   bench/compare.sh TOOL [ROUNDS]   (needs cc, python3 and /usr/bin/time)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/../tests/sandbox.sh"
in_private_namespace "$@"
tool=$(realpath "$1") rounds=${2:-30}
fixture=$here/../tests/fixtures/vq-k20-80.ppd

work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/ppd" "$work/list"
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
# The floor's list: on the same file system as the tool's, in a directory
# of its own.
floor_list=$work/list/kept-lengths
cd /etc/cups/ppd

cc -O2 -o "$work/floor" "$here/safe_store_floor.c"

# A PPD of about the given size, as cupsd leaves it.
make_ppd() {  # make_ppd BYTES FILE
  "$here/../tests/padded_ppd.sh" "$fixture" "$1" >"$2"
  chown root:lp "$2" && chmod 0640 "$2"
}

sed_script='s/^\(\*PageSize SELECTPAPERXXMM\/Custom Paper Size(\)[^)]*\()[^[]*<<\/PageSize\[\)[^]]*\]/\172mm * 100mm\2204 284]/
s/^\(\*PageRegion SELECTPAPERXXMM\/Custom Paper Size(\)[^)]*\()[^[]*<<\/PageSize\[\)[^]]*\]/\172mm * 100mm\2204 284]/
s/^\(\*ImageableArea SELECTPAPERXXMM: "\)[^"]*"/\10.0 0.0 204.0 284.0"/
s/^\(\*PaperDimension SELECTPAPERXXMM: "\)[^"]*"/\1204 284"/'
echo "$sed_script" >"$work/edit.sed"

# Runs the commands in turn for ROUNDS rounds; prints, for each, its median
# wall time and the median of its ratio to the first command in each round.
# A command is "FILE=ARGV" to have FILE checked to be a new file after each
# run, and ARGV may hold variants "A|B", run in turn.
alternate() {  # alternate ROUNDS COMMAND...
  python3 - "$@" <<'PY'
import os, shlex, statistics, sys, time
rounds = int(sys.argv[1])
commands, checked = [], []
for c in sys.argv[2:]:
    path, _, argv = c.partition("=") if "=" in c.split(" ")[0] else ("", "", c)
    commands.append([shlex.split(v) for v in argv.split("|")])
    checked.append(path)
runs = [0] * len(commands)
def run(i):
    argv = commands[i][runs[i] % len(commands[i])]
    runs[i] += 1
    before = os.stat(checked[i]).st_ino if checked[i] else None
    start = time.perf_counter_ns()
    pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[
        (os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {shlex.join(argv)}")
    elapsed = (time.perf_counter_ns() - start) / 1e6
    if checked[i] and os.stat(checked[i]).st_ino == before:
        sys.exit(f"stored nothing: {shlex.join(argv)}")
    return elapsed
for i in range(len(commands)):
    for _ in range(3):
        run(i)  # warm-up
times = [[] for _ in commands]
for r in range(rounds):
    order = list(range(len(commands)))
    order = order[r % len(order):] + order[:r % len(order)]
    for i in order:
        times[i].append(run(i))
for i in range(len(commands)):
    ratio = statistics.median(t / f for t, f in zip(times[i], times[0]))
    print(f"{statistics.median(times[i]):.2f} {ratio:.3f}")
PY
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)," \
  "$(sed -n 's/^model name.*: //p' /proc/cpuinfo | head -n 1); kernel $(uname -r);" \
  "file system: $(df --output=fstype . | tail -n 1 | tr -d ' '); $rounds rounds"
printf '%-8s %-20s %10s %9s %13s\n' size command "median ms" "x floor" "peak RSS KiB"
for size in 4096 1048576 67108864; do
  make_ppd "$size" Q.ppd
  cp -p Q.ppd floor.ppd
  cp -p Q.ppd dd.ppd
  cp -p Q.ppd sed.ppd
  # Both edits must give the same bytes, or the comparison means nothing.
  "$tool" Q 100 >/dev/null
  sed -i -f "$work/edit.sed" sed.ppd
  cmp -s Q.ppd sed.ppd || { echo "sed and the tool disagree on the $size-byte file" >&2; exit 1; }

  commands=(
    "floor.ppd=$work/floor floor.ppd $floor_list"
    "Q.ppd=$tool Q 110|$tool Q 100"
    "/usr/bin/dd if=dd.ppd of=copy.ppd bs=1M conv=fsync status=none"
    "sed.ppd=/usr/bin/sed -i -f $work/edit.sed sed.ppd"
  )
  names=("floor (safe store)" zor_set_custompage "dd conv=fsync" "sed -i")
  alternate "$rounds" "${commands[@]}" >"$work/results"
  mapfile -t results <"$work/results"
  for i in 1 0 2 3; do
    read -r ms ratio <<<"${results[$i]}"
    # Each variant, as it was timed; the larger.
    command=${commands[$i]}
    [[ ${command%% *} == *=* ]] && command=${command#*=}
    peak=0
    IFS='|' read -ra variants <<<"$command"
    for variant in "${variants[@]}"; do
      # shellcheck disable=SC2086
      kb=$(peak_kb $variant)
      [ "$kb" -gt "$peak" ] && peak=$kb
    done
    printf '%-8s %-20s %10s %9s %13s\n' "$size" "${names[$i]}" "$ms" "$ratio" "$peak"
  done
done

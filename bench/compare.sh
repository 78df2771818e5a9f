#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Whole-process comparison on PPDs of about 4 KB, 1 MB and 64 MB: storing
# runs of the tool (two lengths in turn, so that each run rewrites the PPD
# and its kept length) against the floor of what such a run must do
# (bench/safe_store_floor.c: the PPD copied to a new file, owner and mode,
# fsync, rename, fsync of the directory; then a one-line list in another
# directory, the same way), against dd with fsync, and against `sed -i`
# with the same six substitutions, timed in turn by bench/alternate.py:
# after each timed run of the tool, the floor and sed, the file must be a
# new one (another inode), or the benchmark stops. Each figure is a median,
# and "x floor" is the median of the per-round ratios. Peak memory is the
# maximum resident set size from /usr/bin/time.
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
trap 'set +e; umount /etc/cups/ppd /var/lib/zor-set-custompage 2>/dev/null; umount /var/lib 2>/dev/null; rm -rf "$work"' EXIT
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

  cat >"$work/plan" <<PLAN
command floor (safe store)
run $work/floor floor.ppd $floor_list
check-new floor.ppd
command zor_set_custompage
run $tool Q 110
check-new Q.ppd
variant
run $tool Q 100
check-new Q.ppd
command dd conv=fsync
run /usr/bin/dd if=dd.ppd of=copy.ppd bs=1M conv=fsync status=none
command sed -i
run /usr/bin/sed -i -f $work/edit.sed sed.ppd
check-new sed.ppd
PLAN
  python3 "$here/alternate.py" "$rounds" "$work/plan" >"$work/results"
  mapfile -t results <"$work/results"
  mapfile -t names < <(sed -n 's/^command //p' "$work/plan")
  for i in 1 0 2 3; do
    read -r ms ratio <<<"${results[$i]}"
    # Each variant, as it was timed; the larger.
    peak=0
    while read -r variant; do
      # shellcheck disable=SC2086
      kb=$(peak_kb $variant)
      [ "$kb" -gt "$peak" ] && peak=$kb
    done < <(awk -v want="${names[$i]}" '/^command / { on = (substr($0, 9) == want) } on && /^run / { print substr($0, 5) }' "$work/plan")
    printf '%-8s %-20s %10s %9s %13s\n' "$size" "${names[$i]}" "$ms" "$ratio" "$peak"
  done
done

#!/bin/bash
# Whole-process comparison, side by side in one run: the tool, the floor
# (reading the file once and writing it once, durably: dd with fsync), and
# `sed -i` with the same six substitutions, plain and followed by `sync`.
# Prints median wall time, the ratio of each to the floor, and peak memory.
# Runs as root in a private mount namespace, with a scratch directory on
# disk over /etc/cups/ppd.
#   bench/compare.sh TOOL [RUNS]   (needs hyperfine and /usr/bin/time)
set -euo pipefail
if [ -z "${ZOR_BENCH_SANDBOX:-}" ]; then
  exec env ZOR_BENCH_SANDBOX=1 unshare --mount --propagation private "$0" "$@"
fi
tool=$(realpath "$1") runs=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/../tests/fixtures/vq-k20-80.ppd

work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/ppd" /etc/cups/ppd
mount --bind "$work/ppd" /etc/cups/ppd
cd /etc/cups/ppd

# A PPD of about the given size: the fixture padded with comment and option
# lines before and after the custom paper entries.
make_ppd() {  # make_ppd BYTES FILE
  local half=$((($1 - $(stat -c %s "$fixture")) / 2))
  pad() {
    yes '*% Padding: a comment line, as a large PPD has many of them.
*Darkness D1/Darkness 1: "<</cupsCompression 1>>setpagedevice"' | head -c "$1" | sed '$d' || true
  }
  {
    sed '/^\*OpenUI \*PageSize/,$d' "$fixture"
    [ "$half" -gt 0 ] && pad "$half"
    sed -n '/^\*OpenUI \*PageSize/,$p' "$fixture"
    [ "$half" -gt 0 ] && pad "$half"
  } >"$2"
  chown root:lp "$2" && chmod 0640 "$2"
}

sed_script='s/^\(\*PageSize SELECTPAPERXXMM\/Custom Paper Size(\)[^)]*\()[^[]*<<\/PageSize\[\)[^]]*\]/\172mm * 100mm\2204 284]/
s/^\(\*PageRegion SELECTPAPERXXMM\/Custom Paper Size(\)[^)]*\()[^[]*<<\/PageSize\[\)[^]]*\]/\172mm * 100mm\2204 284]/
s/^\(\*ImageableArea SELECTPAPERXXMM: "\)[^"]*"/\10.0 0.0 204.0 284.0"/
s/^\(\*PaperDimension SELECTPAPERXXMM: "\)[^"]*"/\1204 284"/'
echo "$sed_script" >"$work/edit.sed"

median_ms() {  # median_ms JSON INDEX
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]; print("%.2f" % (r["median"]*1000))' "$1" "$2"
}
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1; }

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2/1048576}' /proc/meminfo)," \
  "$(sed -n 's/^model name.*: //p' /proc/cpuinfo | head -n 1); file system: $(df --output=fstype . | tail -n 1)"
printf '%-8s %-16s %12s %10s %14s\n' size command "median ms" "x floor" "peak RSS KiB"
for size in 4096 1048576 67108864; do
  make_ppd "$size" Q.ppd
  cp Q.ppd sed.ppd
  # Both edits must give the same bytes, or the comparison means nothing.
  "$tool" Q 100 >/dev/null
  sed -i -f "$work/edit.sed" sed.ppd
  cmp -s Q.ppd sed.ppd || { echo "sed and the tool disagree on the $size-byte file" >&2; exit 1; }

  commands=(
    "$tool Q 100"
    "dd if=Q.ppd of=copy.ppd bs=1M conv=fsync status=none"
    "sed -i -f $work/edit.sed sed.ppd"
    "sed -i -f $work/edit.sed sed.ppd && sync sed.ppd"
  )
  names=(zor_set_custompage "floor (dd fsync)" "sed -i" "sed -i + sync")
  hyperfine --style none --warmup 3 --runs "$runs" --export-json "$work/r.json" "${commands[@]}" >/dev/null
  floor=$(median_ms "$work/r.json" 1)
  for i in 0 1 2 3; do
    ms=$(median_ms "$work/r.json" "$i")
    # shellcheck disable=SC2086
    peak=$(peak_kb bash -c "${commands[$i]}")
    printf '%-8s %-16s %12s %10s %14s\n' "$size" "${names[$i]}" "$ms" \
      "$(awk -v a="$ms" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')" "$peak"
  done
done

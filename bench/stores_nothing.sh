#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Whole runs that store nothing beside one that does: medians of 41 runs
# each of a storing run (lengths alternate), an unchanged run and a dry run,
# on the VQ-K20 fixture and on it padded to 1 MB. Runs as root in a private
# mount namespace with a scratch directory on disk over /etc/cups/ppd.
#   bench/stores_nothing.sh TOOL
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$root/tests/sandbox.sh"
in_private_namespace "$@"
tool=$(realpath "$1")
fixture=$root/tests/fixtures/vq-k20-80.ppd
work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/ppd"
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
{
  sed '/^\*OpenUI \*PageSize/,$d' "$fixture"
  yes '*% Padding: a comment line, as a large PPD has many of them.' | head -c 1000000 || true
  sed -n '/^\*OpenUI \*PageSize/,$p' "$fixture"
} >"$work/large.ppd"
microseconds() { local start; start=$(date +%s%N); "$@" >/dev/null; echo $((($(date +%s%N) - start) / 1000)); }
median_ms() { sort -n | sed -n 21p | awk '{ printf "%.2f", $1 / 1000 }'; }
for ppd in "$fixture" "$work/large.ppd"; do
  install -m 0640 -g lp "$ppd" /etc/cups/ppd/Q.ppd
  storing=$(for i in $(seq 1 41); do microseconds "$tool" Q $((100 + i % 2)); done | median_ms)
  "$tool" Q 100 >/dev/null
  unchanged=$(for _ in $(seq 1 41); do microseconds "$tool" Q 100; done | median_ms)
  dry=$(for _ in $(seq 1 41); do microseconds "$tool" --dry-run Q 120; done | median_ms)
  echo "$(stat -c %s "$ppd") bytes: storing $storing ms, unchanged $unchanged ms, dry run $dry ms"
done

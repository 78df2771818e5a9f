#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# What --apply costs: 1 and 100 kept queues, when nothing changed and when
# every PPD was replaced (each set again), beside single runs of the same
# kinds; medians of 21 whole runs (the PPDs put back between runs, outside
# the time). Runs as root in a private mount namespace, with scratch
# directories on disk over /etc/cups/ppd and the list of kept lengths.
#   bench/apply.sh TOOL
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$root/tests/sandbox.sh"
# shellcheck source=tests/timing.sh
source "$root/tests/timing.sh"
in_private_namespace "$@"
tool=$(realpath "$1")
fixture=$root/tests/fixtures/vq-k20-80.ppd
work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ppd"
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
kept=/var/lib/zor-set-custompage/kept-lengths

put_queues() {  # put_queues COUNT: Q1..QCOUNT as the driver gives them
  rm -f /etc/cups/ppd/*
  for ((i = 1; i <= $1; i++)); do install -m 0640 -g lp "$fixture" "/etc/cups/ppd/Q$i.ppd"; done
}
for count in 1 100; do
  put_queues "$count"
  : >"$kept"
  for ((i = 1; i <= count; i++)); do echo "Q$i 120" >>"$kept"; done
  "$tool" --apply >/dev/null
  unchanged=$(median_ms 21 : "$tool" --apply)
  replace_all() { put_queues "$count"; }
  changed=$(median_ms 21 replace_all "$tool" --apply)
  echo "$count kept: --apply with nothing changed $unchanged ms, with every PPD replaced $changed ms"
done
put_queues 1
"$tool" Q1 120 >/dev/null
echo "single run, set already: $(median_ms 21 : "$tool" Q1 120) ms;" \
  "storing: $(median_ms 21 "put_queues 1" "$tool" Q1 120) ms"

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# What a burst costs the watch: 20 kept queues whose PPDs are replaced one
# after another (each set again before the next is replaced, as a slow
# trigger leaves them) and all at once. For each tool given: the passes the
# watch made, the queues they visited (a pass opening a queue's PPD), and
# the CPU time of the watch and its passes. Counts come from a traced run,
# CPU from two untraced ones, with the burst and without; each run ends only
# once every PPD holds its kept length again and the watch has settled, so
# every run does the work it is named for. Runs as root in a private mount
# namespace, with scratch directories over /etc/cups and the list of kept
# lengths.
#   bench/watch_burst.sh TOOL [TOOL...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$root/tests/sandbox.sh"
# shellcheck source=tests/checks.sh
source "$root/tests/checks.sh"
in_private_namespace "$@"
command -v strace >/dev/null || { echo "strace is missing" >&2; exit 2; }
driver=$root/tests/fixtures/vq-k20-80.ppd # 200 mm
work=$(mktemp -d /var/tmp/zor-bench-XXXXXX)
watcher='' main=''
cleanup() {
  [ -n "$watcher" ] && kill -KILL -- -"$watcher" 2>/dev/null
  wait 2>/dev/null
  umount /etc/cups 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/cups/ppd"
bind_scratch "$work/cups" /etc/cups
private_kept_lengths "$work/kept"
ppd=/etc/cups/ppd
queues=20

fail() { echo "watch_burst: $*" >&2; exit 1; }
replaced() { install -m 0640 -g lp "$driver" "$ppd/$1.ppd.N" && mv "$ppd/$1.ppd.N" "$ppd/$1.ppd"; }
holds() { grep -q "(72mm \* 120mm)" "$ppd/$1.ppd" 2>/dev/null; }
all_hold() {
  local i
  for ((i = 1; i <= queues; i++)); do holds "Q$i" || return 1; done
}
# Settled: no pass running, and none for a second (a pass owed starts at
# once, so a second without one is the end of the burst's work).
no_pass() { ! pgrep -P "$1" >/dev/null; }
settled() {
  local _
  for _ in $(seq 1 20); do
    no_pass "$1" || return 1
    sleep 0.05
  done
}
# burst SHAPE: the 20 PPDs replaced, then waits until each holds 120 mm.
burst() {
  local i
  for ((i = 1; i <= queues; i++)); do
    replaced "Q$i"
    if [ "$1" = "one after another" ]; then eventually holds "Q$i" || fail "Q$i was not set again"; fi
  done
  eventually all_hold || fail "the burst was not set again"
}
# prepare TOOL: the queues, each kept at 120 mm and set.
prepare() {
  local i
  rm -rf "${ppd:?}"/* /var/lib/zor-set-custompage/*
  # An empty list, as the package leaves it: the earlier tool needs one.
  install -m 0644 /dev/null /var/lib/zor-set-custompage/kept-lengths
  for ((i = 1; i <= queues; i++)); do
    install -m 0640 -g lp "$driver" "$ppd/Q$i.ppd"
    "$1" "Q$i" 120 >/dev/null || fail "$1 could not set Q$i"
  done
}
# An untraced watch runs below a parent that, sent TERM, kills it and prints
# the CPU time of the watch and of the passes it reaped, in microseconds:
# the kernel's clock ticks are too coarse for a burst's few milliseconds.
counting_parent='
import os, signal, sys
watch = os.fork()
if watch == 0:
    null = os.open("/dev/null", os.O_WRONLY)
    os.dup2(null, 1)
    os.dup2(null, 2)
    os.execv(sys.argv[1], [sys.argv[1], "--watch"])
signal.signal(signal.SIGTERM, lambda *_: os.kill(watch, signal.SIGKILL))
_, _, usage = os.wait4(watch, 0)
print(round((usage.ru_utime + usage.ru_stime) * 1e6))'
find_main() { main=$(pgrep -P "$watcher"); [ -n "$main" ]; }
# start_watch TOOL [STRACE OPTIONS...]: the watch, traced when options are
# given and counted when not, started and settled, in a session of its own;
# $main is its pid, $watcher the session's, the child of this shell.
start_watch() {
  local tool=$1
  shift
  if [ $# -gt 0 ]; then
    setsid strace "$@" "$tool" --watch >/dev/null 2>&1 &
  else
    setsid python3 -c "$counting_parent" "$tool" >"$work/cpu" &
  fi
  watcher=$!
  eventually find_main || fail "the watch did not start"
  eventually settled "$main" || fail "the watch did not settle"
}
# Ends the whole session, and returns once all of it is gone: a pass or a
# watch left running would race the next tool's runs, and runs of two
# versions do not exclude each other.
session_gone() { ! pgrep -s "$watcher" >/dev/null; }
stop_watch() {
  kill -"$1" -- -"$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null || true
  eventually session_gone || fail "the watch's session did not end"
  watcher=
}
# cpu TOOL [SHAPE]: the microseconds of CPU a counted watch takes from its
# start to its end, with a burst between when a shape is given.
cpu() {
  prepare "$1"
  start_watch "$1"
  if [ $# -gt 1 ]; then
    burst "$2"
    eventually settled "$main" || fail "the watch did not settle"
  fi
  stop_watch TERM
  [ -s "$work/cpu" ] || fail "the watch's CPU was not counted"
  cat "$work/cpu"
}
# measure TOOL SHAPE: prints passes, visits and CPU milliseconds.
measure() {
  local tool=$1 shape=$2 trace=$work/trace start_lines passes visits idle busy
  prepare "$tool"
  start_watch "$tool" -f -qq -o "$trace" -e trace=clone,clone3,fork,vfork,openat -e signal=none
  start_lines=$(wc -l <"$trace")
  burst "$shape"
  eventually settled "$main" || fail "the watch did not settle"
  passes=$(tail -n +"$((start_lines + 1))" "$trace" | awk -v main="$main" '$1 == main && /^[0-9]+ +(clone|clone3|fork|vfork)\(/' | wc -l)
  visits=$(tail -n +"$((start_lines + 1))" "$trace" |
    grep -E 'openat\(.*[/"]Q[0-9]+\.ppd", O_RDONLY' | grep -v ' = -1 ' |
    sed -E 's/^([0-9]+) .*[\/"](Q[0-9]+)\.ppd".*/\1 \2/' | sort -u | wc -l)
  stop_watch KILL
  # The burst's CPU: a watch with the burst, less one without.
  idle=$(cpu "$tool")
  busy=$(cpu "$tool" "$shape")
  echo "$passes $visits $(((busy - idle) / 1000))"
}

echo "A burst of $queues replaced PPDs, $queues lengths kept: passes, queue visits, CPU ms (median of 3)"
for tool in "$@"; do
  tool=$(realpath "$tool")
  for shape in "one after another" "all at once"; do
    runs=()
    for _ in 1 2 3; do runs+=("$(measure "$tool" "$shape")"); done
    median() { printf '%s\n' "${runs[@]}" | awk -v f="$1" '{ print $f }' | sort -n | sed -n 2p; }
    printf '%-40s %-18s passes %3s  visits %4s  CPU %4s ms\n' "$tool" "$shape" "$(median 1)" "$(median 2)" "$(median 3)"
  done
done

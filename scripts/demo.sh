#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs zor_set_custompage on a bundled example queue, "Receipt" (a VQ-K20
# 80 mm printer), inside a private mount namespace: the machine's own
# /etc/cups/ppd is never touched. Needs root, for the namespace.
#   scripts/demo.sh [LENGTH_MM] (default 100)
# Exits 0 when the run succeeded, else with the tool's status. The tool is
# build/zor_set_custompage, or the one ZOR_SET_CUSTOMPAGE names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
length=${1:-100}
tool=${ZOR_SET_CUSTOMPAGE:-$root/build/zor_set_custompage}
[ -x "$tool" ] || { echo "build the tool first: cmake -S . -B build && cmake --build build" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "run as root: the sandbox is a mount namespace" >&2; exit 1; }

exec unshare --mount --propagation private bash -euo pipefail -c '
  tool=$1 example=$2 length=$3
  source "$4"
  # The machine'"'"'s own CUPS scheduler is not told of the example queue.
  hide_system_scheduler
  scratch=$(mktemp -d)
  trap "rm -rf \"\$scratch\"" EXIT
  mkdir "$scratch/ppd"
  bind_scratch "$scratch/ppd" /etc/cups/ppd
  # The length it keeps goes to a scratch list too.
  private_kept_lengths "$scratch/kept"
  install -m 0640 -g lp "$example" /etc/cups/ppd/Receipt.ppd
  echo "# zor_set_custompage Receipt $length"
  "$tool" Receipt "$length"
  echo "# lines changed in /etc/cups/ppd/Receipt.ppd (old, then new):"
  # diff says 1 when the files differ, which is what a run is for.
  { diff "$example" /etc/cups/ppd/Receipt.ppd || [ $? = 1 ]; } | sed -n "s/^< /old: /p; s/^> /new: /p"
' demo "$tool" "$root/tests/fixtures/vq-k20-80.ppd" "$length" "$root/tests/sandbox.sh"

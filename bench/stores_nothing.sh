#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Whole runs that store nothing beside one that does: medians of 41 runs
# each of a storing run (the PPD put back before each), an unchanged run and
# a dry run,
# on the VQ-K20 fixture and on it padded to 1 MB. Runs as root in a private
# mount namespace with a scratch directory on disk over /etc/cups/ppd.
#   bench/stores_nothing.sh TOOL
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
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/ppd"
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
"$root/tests/padded_ppd.sh" "$fixture" 1000000 >"$work/large.ppd"
for ppd in "$fixture" "$work/large.ppd"; do
  put_back() { install -m 0640 -g lp "$ppd" /etc/cups/ppd/Q.ppd; }
  storing=$(median_ms 41 put_back "$tool" Q 100)
  "$tool" Q 100 >/dev/null
  unchanged=$(median_ms 41 : "$tool" Q 100)
  dry=$(median_ms 41 : "$tool" --dry-run Q 120)
  echo "$(stat -c %s "$ppd") bytes: storing $storing ms, unchanged $unchanged ms, dry run $dry ms"
done

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# What a power cut may leave of a run, at every point of it
# (tests/power_cut.py), on scratch directories over /etc/cups/ppd and the
# kept lengths' own, in a private mount namespace.
#   power_cut_test.sh TOOL FIXTURE_DIR OTHER_WRITER_PRELOAD
set -uo pipefail
here=$(dirname "$0")
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
command -v strace >/dev/null || die "strace is missing"
[ -x "$1" ] || die "no tool at $1"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
work=$(mktemp -d /var/tmp/zor-power-cut-XXXXXX)
mkdir "$work/ppd"
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$work"' EXIT
bind_scratch "$work/ppd" /etc/cups/ppd
private_kept_lengths "$work/kept"
ZOR_POWER_CUT_WORK=$work /usr/bin/python3 "$here/power_cut.py" "$@"

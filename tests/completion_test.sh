#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Bash completion of queue names, against a scratch /etc/cups/ppd in a
# private mount namespace.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=tests/sandbox.sh
source "$(dirname "$0")/sandbox.sh"
in_private_namespace "$@"
completion=$1
scratch=$(mktemp -d)
trap 'umount /etc/cups/ppd 2>/dev/null; rm -rf "$scratch" "$scratch.kept"*' EXIT
bind_scratch "$scratch" /etc/cups/ppd
private_kept_lengths "$scratch.kept"
printf '%s\n' '# Lengths set with zor_set_custompage' 'Gone 90' 'receipt 120' \
  >/var/lib/zor-set-custompage/kept-lengths
touch "$scratch/Receipt.ppd" "$scratch/Receipt2.ppd" "$scratch/Label 58.ppd" "$scratch/notes.txt" \
  "$scratch/Receipt.ppd.O" "$scratch/.zor_set_custompage.x"
mkdir "$scratch/Folder.ppd"

# shellcheck source=/dev/null
source "$completion"
# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"
candidates() {  # candidates WORD...: what completes the last word, one a line
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _zor_set_custompage
  [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | sort
}
expect() {  # expect "EXPECTED LINES" WORD...
  local expected=$1
  shift
  check "completing: $*" same "$(candidates "$@")" "$expected"
}

expect "$(printf '%s\n' 'Label 58' Receipt Receipt2)" zor_set_custompage ""
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage Rec
expect "Receipt2" zor_set_custompage Receipt2
expect "Label 58" zor_set_custompage "Label "
expect "" zor_set_custompage Nope
expect "" zor_set_custompage "*"
expect "" zor_set_custompage Receipt ""
expect "" zor_set_custompage Receipt 10
expect "$(printf '%s\n' -- --apply --dry-run --forget --help --json --show --version --watch)" zor_set_custompage -
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage --show --json Rec
expect "--dry-run" zor_set_custompage --d
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage --dry-run Rec
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage --show Rec
# Queue names match without regard to case, as CUPS matches them.
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage rec
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage --forget Rec
# --forget offers kept lengths of queues whose PPD is gone, each queue once.
expect "$(printf '%s\n' Gone 'Label 58' Receipt Receipt2)" zor_set_custompage --forget ""
expect "Gone" zor_set_custompage --forget g
expect "" zor_set_custompage --show G
expect "" zor_set_custompage --apply ""
expect "" zor_set_custompage --apply Rec
expect "" zor_set_custompage --watch Rec
expect "" zor_set_custompage --dry-run Receipt ""
expect "" zor_set_custompage --show Receipt -
expect "$(printf '%s\n' Receipt Receipt2)" zor_set_custompage -- Rec
expect "" zor_set_custompage -- --
expect "" zor_set_custompage Receipt --
check "the completion is registered for the tool" \
  same "$(complete -p zor_set_custompage 2>/dev/null)" "complete -F _zor_set_custompage zor_set_custompage"
finish

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# A PPD of about the given size, as large PPDs are: the fixture with comment
# and option lines spliced in, half before the custom paper entries and half
# at the end, so that every search crosses them.
#   padded_ppd.sh FIXTURE BYTES >FILE
set -euo pipefail
fixture=$1 bytes=$2
half=$(((bytes - $(stat -c %s "$fixture")) / 2))
pad() {
  [ "$half" -gt 0 ] || return 0
  yes '*% Padding: a comment line, as a large PPD has many of them.
*Darkness D1/Darkness 1: "<</cupsCompression 1>>setpagedevice"' | head -c "$half" | sed '$d' || true
}
sed '/^\*OpenUI \*PageSize/,$d' "$fixture"
pad
sed -n '/^\*OpenUI \*PageSize/,$p' "$fixture"
pad

#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The end of the README's first command: scripts/demo.sh shows the run and
# exits 0 when it succeeded, with the tool's status when it did not.
#   demo_test.sh DEMO_SCRIPT TOOL
set -uo pipefail
demo=$1
export ZOR_SET_CUSTOMPAGE=$2
# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"

out=$("$demo" 120 2>&1)
check "a successful demo exits 0" same "$?" 0
check "and shows the run and the changed lines" same "$out" '# zor_set_custompage Receipt 120
Custom paper setting completion
# lines changed in /etc/cups/ppd/Receipt.ppd (old, then new):
old: *PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): "<</PageSize[204 567]/ImagingBBox null>>setpagedevice"
new: *PageSize SELECTPAPERXXMM/Custom Paper Size(72mm * 120mm): "<</PageSize[204 340]/ImagingBBox null>>setpagedevice"
old: *PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 200mm): "<</PageSize[204 567]/ImagingBBox null>>setpagedevice"
new: *PageRegion SELECTPAPERXXMM/Custom Paper Size(72mm * 120mm): "<</PageSize[204 340]/ImagingBBox null>>setpagedevice"
old: *ImageableArea SELECTPAPERXXMM: "0 0 204 567"
new: *ImageableArea SELECTPAPERXXMM: "0.0 0.0 204.0 340.0"
old: *PaperDimension SELECTPAPERXXMM: "204 567"
new: *PaperDimension SELECTPAPERXXMM: "204 340"'
out=$("$demo" 999 2>&1)
check "a refused length ends the demo with the tool's status" same "$?" 255
check "and its message" same "$out" '# zor_set_custompage Receipt 999
Paper length error (0 < height_value <= 300)'
finish

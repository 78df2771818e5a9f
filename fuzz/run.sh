#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs the fuzzer for a bounded time from the seed corpus, on a scratch
# copy, and prints its final figures.
#   fuzz/run.sh FUZZER SECONDS [ARTIFACT_DIR]
set -euo pipefail
fuzzer=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=${3:-$work}
mkdir -p "$work/corpus" "$artifacts"
cp "$here"/corpus/* "$work/corpus/"
"$fuzzer" -dict="$here/ppd.dict" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work/corpus" 2>&1 |
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|Done |==[0-9]+==|SUMMARY|property broken)'

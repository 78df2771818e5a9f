#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs a fuzzer for a bounded time from its seed corpus, on a scratch copy,
# and prints its final figures: pipeline_fuzzer from fuzz/ppd_corpus with
# the PPD's words, answer_fuzzer from fuzz/answer_corpus (real answers of
# cupsd) with HTTP's.
#   fuzz/run.sh FUZZER SECONDS [ARTIFACT_DIR]
set -euo pipefail
fuzzer=$1 seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
case ${fuzzer##*/} in
  pipeline_fuzzer) seeds=ppd ;;
  answer_fuzzer) seeds=answer ;;
  *) echo "no seeds for $fuzzer" >&2; exit 1 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=${3:-$work}
mkdir -p "$work/corpus" "$artifacts"
cp "$here/${seeds}_corpus"/* "$work/corpus/"
"$fuzzer" -dict="$here/$seeds.dict" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work/corpus" 2>&1 |
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::|Done |==[0-9]+==|SUMMARY|property broken)'

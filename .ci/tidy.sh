#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy over the tool's own sources, as the build compiles them: the
# list comes from the build, so a new room is checked without a word here.
# Tests, the fuzzer and the benchmarks are left out.
#   .ci/tidy.sh BUILD_DIR
set -euo pipefail
build=$1
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  grep -v -e '_test\.cpp$' -e '/tests/' -e '/fuzz/' -e '/bench/' |
  xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet

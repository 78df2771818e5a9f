# SPDX-License-Identifier: Apache-2.0
# Whole runs timed, for the benchmarks and for the figures some tests print;
# sourced by them. Figures only: no test checks a time.
#   median_ms RUNS PREPARE COMMAND...   the median of RUNS runs of COMMAND,
#       in milliseconds with two decimals; PREPARE (a command, or : for
#       none) runs before each, outside the time; what COMMAND prints and its
#       status are not kept
median_ms() {
  local runs=$1 prepare=$2 start times=()
  shift 2
  for _ in $(seq 1 "$runs"); do
    $prepare
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    times+=($((($(date +%s%N) - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p" | awk '{ printf "%.2f", $1 / 1000 }'
}

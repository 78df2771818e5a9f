# SPDX-License-Identifier: Apache-2.0
# Counting checks for the shell tests, sourced by each of them.
#   check DESCRIPTION COMMAND...   counts COMMAND's success, names a failure
#   same GOT EXPECTED              succeeds when equal, else shows both
#   finish                         prints the counts; fails if any check did
#   eventually COMMAND...          waits until COMMAND succeeds, two minutes
#                                  at most: a bound far above any wait's time
#   outcome COMMAND...             what COMMAND printed on each stream, and
#                                  its status; the streams stay in $work/out
#                                  and $work/err
passed=0 failed=0
check() {
  local description=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $description"
  fi
}
same() { [ "$1" = "$2" ] || { printf '  expected: %s\n  got:      %s\n' "$2" "$1"; return 1; }; }
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}
eventually() {
  local _
  for _ in $(seq 1 1200); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
outcome() {
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  printf 'out: %s\nerr: %s\nstatus %s' "$(cat "$work/out")" "$(cat "$work/err")" "$status"
}

# SPDX-License-Identifier: Apache-2.0
# Counting checks for the shell tests, sourced by each of them.
#   check DESCRIPTION COMMAND...   counts COMMAND's success, names a failure
#   same GOT EXPECTED              succeeds when equal, else shows both
#   finish                         prints the counts; fails if any check did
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

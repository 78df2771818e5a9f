# SPDX-License-Identifier: Apache-2.0
# Counting checks for the shell tests, sourced by each of them.
#   check DESCRIPTION COMMAND...   counts COMMAND's success, names a failure
#   same GOT EXPECTED              succeeds when equal, else shows both
#   like GOT PATTERN               succeeds when PATTERN (an extended regular
#                                  expression) matches the whole of GOT, else
#                                  shows both
#   finish                         prints the counts; fails if any check did
#   eventually COMMAND...          waits until COMMAND succeeds, two minutes
#                                  at most: a bound far above any wait's time
#   outcome COMMAND...             what COMMAND printed on each stream, and
#                                  its status; the streams stay in $work/out
#                                  and $work/err
#   elf_machine PROGRAM            the processor PROGRAM is built for
#   emulated PROGRAM               succeeds when PROGRAM is built for another
#                                  processor, so that an emulator runs it
#   skip_emulated PROGRAM WHY      ends the test as skipped (status 77, what
#                                  ctest counts as a skip), saying why, when
#                                  PROGRAM is emulated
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
like() { [[ $1 =~ ^($2)$ ]] || { printf '  expected to match: %s\n  got:      %s\n' "$2" "$1"; return 1; }; }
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
# qemu-user, through binfmt_misc, runs a program of another processor: a
# trace (strace) then sees the emulator's calls, not the program's, and
# what the emulator does not pass on (Landlock, seccomp) is missing.
# elf_machine PROGRAM: the processor it is built for (ELF's e_machine).
elf_machine() { od -An -t u2 -j 18 -N 2 "$1" | tr -d ' '; }
emulated() {
  case "$(uname -m):$(elf_machine "$1")" in
    x86_64:62 | aarch64:183 | arm*:40 | i?86:3) return 1 ;;
  esac
  return 0
}
skip_emulated() {
  emulated "$1" || return 0
  echo "SKIP: $2 ($(basename "$1") is emulated here)"
  exit 77
}

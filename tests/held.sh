# SPDX-License-Identifier: Apache-2.0
# Holding a command at a chosen system call, for the shell tests in which
# something else must happen at that very moment; sourced by them. Waits on
# events, never on time.
#   held_at TRACE SYSCALL WHEN [STRACE OPTIONS] -- COMMAND...
#       starts COMMAND under strace in the background, stopped just after
#       its WHEN-th SYSCALL (strace's log in TRACE), and returns once it is;
#       the tracer's pid is in $held
#   until_traced TRACE PATTERN PID   waits until TRACE has a line matching
#       PATTERN; fails if PID ends first (and its trace still lacks it)
#   held_again COUNT                 lets the held command go on until it is
#       stopped again, for the COUNT-th time in all (another inject)
#   release_held                     lets the held command go on and waits
#       for it; its status is in $status
#   call_at TRACE LINE               "SYSCALL WHEN" for that line of a log of
#       strace: the call's name and how many of that name it is, counting
#       it; a C library may call fstat or newfstatat for the same look, so
#       tests find a moment in a log first, then hold a run there
#   seen_root TOOL                   what strace's -y puts before the paths
#       of the files a run of TOOL opens once it is in its own view of the
#       mounts: nothing at the system's root; inside a chroot, the chroot's
#       place, where that view is mounted
held_at() {
  local trace=$1 syscall=$2 when=$3
  shift 3
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  : >"$trace"
  held_trace=$trace
  strace -o "$trace" "${options[@]}" -e "inject=$syscall:signal=SIGSTOP:when=$when" "$@" &
  held=$!
  until_traced "$trace" '^--- stopped by SIGSTOP' "$held" ||
    die "$1 ended before it stopped at $syscall"
}
until_traced() {
  until grep -q -- "$2" "$1"; do
    kill -0 "$3" 2>/dev/null || { grep -q -- "$2" "$1"; return; }
    sleep 0.01
  done
}
held_again() {
  pkill -CONT -P "$held"
  until [ "$(grep -c '^--- stopped by SIGSTOP' "$held_trace")" -ge "$1" ]; do
    kill -0 "$held" 2>/dev/null || die "the held command ended before it stopped again"
    sleep 0.01
  done
}
call_at() {
  awk -F'(' -v line="$2" '{ n[$1]++ } NR == line { print $1, n[$1]; exit }' "$1"
}
seen_root() {
  strace -qq -y -e trace=openat -o /dev/fd/3 "$1" --show 3>&1 >/dev/null 2>&1 |
    sed -n 's|^openat(.*, "/etc/cups/ppd", .* = [0-9]*<\(.*\)/etc/cups/ppd>$|\1|p' | tail -n 1
}
release_held() {
  pkill -CONT -P "$held"
  wait "$held"
  status=$?
}

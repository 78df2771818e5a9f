# SPDX-License-Identifier: Apache-2.0
# Keeps the shell tests off the machine's own CUPS files; sourced by each
# test that writes under /etc/cups. Each such test runs in a private mount
# namespace with a scratch directory bound over the place it works in.
#   bind_scratch SCRATCH PLACE   binds SCRATCH over PLACE, or stops the test
#   require_scratch PLACE SCRATCH  stops the test unless PLACE is SCRATCH
#   mount_fresh TYPE OPTIONS PLACE  mounts a new file system of TYPE over
#                                   PLACE, or stops the test
#   unmount PLACE                unmounts the topmost mount at PLACE, or stops
# The machine's own scheduler is never told anything: the tool finds none.
export CUPS_SERVER=/nonexistent/zor-no-scheduler.sock
die() {
  echo "sandbox: $*; stopping before anything is written" >&2
  exit 1
}
same_inode() { [ "$(stat -c %d:%i "$1" 2>/dev/null)" = "$(stat -c %d:%i "$2" 2>/dev/null)" ]; }
require_scratch() { same_inode "$1" "$2" || die "$1 is not the scratch directory $2"; }
bind_scratch() {
  [ -d "$1" ] || die "no scratch directory $1"
  mkdir -p "$2" || die "cannot create $2"
  mount --bind "$1" "$2" || die "cannot bind $1 over $2"
  require_scratch "$2" "$1"
}
mount_fresh() {
  mount -t "$1" -o "$2" "$1" "$3" || die "cannot mount a $1 over $3"
  [ "$(stat -f -c %T "$3")" = "$1" ] || die "$3 is not the new $1"
}
unmount() { umount "$1" || die "cannot unmount $1"; }

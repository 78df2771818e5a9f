# SPDX-License-Identifier: Apache-2.0
# Keeps the shell tests and benchmarks off the machine's own CUPS files;
# sourced by each of them. Each works in a private mount namespace with a
# scratch directory bound over the place it writes.
#   in_private_namespace "$@"   re-runs the calling script in a private
#                               mount namespace (once), from its first line,
#                               where the machine's scheduler is hidden
#   hide_system_scheduler       an empty /run/cups, in the namespace
#   bind_scratch SCRATCH PLACE  binds SCRATCH over PLACE, or stops the test
#   require_scratch PLACE SCRATCH  stops the test unless PLACE is SCRATCH
#   mount_fresh TYPE OPTIONS PLACE  mounts a new file system of TYPE over
#                                   PLACE, or stops the test
#   unmount PLACE               unmounts the topmost mount at PLACE, or stops
#   overlay_root ROOT LAYERS    this machine's root, overlaid at ROOT, its
#                               writes kept in LAYERS; or stops the test
#   private_kept_lengths SCRATCH  the tool's list of kept lengths, in
#                               /var/lib/zor-set-custompage, is SCRATCH here
#   put_queue TEXT_FILE [MODE]  /etc/cups/ppd/Q.ppd as cupsd leaves it
#                               (root:lp, MODE or 0640), and no file of ours
#                               beside it; only on a scratch directory
#   others                      the entries of /etc/cups/ppd but Q.ppd
#   points MM                   the points the tool gives MM millimetres
die() {
  echo "sandbox: $*; stopping before anything is written" >&2
  exit 1
}
# The machine's own scheduler is never told anything: the tool finds none
# at the system's socket, and no CUPS_SERVER names another.
hide_system_scheduler() {
  unset CUPS_SERVER CUPS_STATEDIR
  [ -d /run/cups ] || return 0
  mount -t tmpfs -o mode=0755,size=64k tmpfs /run/cups || die "cannot hide /run/cups"
}
in_private_namespace() {
  if [ -n "${ZOR_PRIVATE_NAMESPACE:-}" ]; then
    hide_system_scheduler
    return 0
  fi
  exec env ZOR_PRIVATE_NAMESPACE=1 unshare --mount --propagation private "$0" "$@"
}
same_inode() { [ "$(stat -c %d:%i "$1" 2>/dev/null)" = "$(stat -c %d:%i "$2" 2>/dev/null)" ]; }
require_scratch() { same_inode "$1" "$2" || die "$1 is not the scratch directory $2"; }
bind_scratch() {
  [ -d "$1" ] || die "no scratch directory $1"
  mkdir -p "$2" || die "cannot create $2"
  mount --bind "$1" "$2" || die "cannot bind $1 over $2"
  require_scratch "$2" "$1"
  [ "$2" != /etc/cups/ppd ] || ppd_scratch=$1
}
mount_fresh() {
  mount -t "$1" -o "$2" "$1" "$3" || die "cannot mount a $1 over $3"
  [ "$(stat -f -c %T "$3")" = "$1" ] || die "$3 is not the new $1"
}
unmount() { umount "$1" || die "cannot unmount $1"; }
overlay_root() {
  mkdir -p "$2/upper" "$2/work" "$1" || die "cannot create $1 and its layers"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$2/upper,workdir=$2/work" "$1" ||
    die "cannot overlay the root"
  [ "$(stat -f -c %T "$1")" = overlayfs ] || die "$1 is not the overlay"
}
private_kept_lengths() {
  local dir=/var/lib/zor-set-custompage
  if [ ! -d "$dir" ]; then
    # Nothing there to bind over: /var/lib is overlaid with scratch layers,
    # so that making the directory writes nothing of the machine's.
    mkdir -p "$1.upper" "$1.work" || die "cannot create the layers of $1"
    mount -t overlay overlay -o "lowerdir=/var/lib,upperdir=$1.upper,workdir=$1.work" /var/lib ||
      die "cannot overlay /var/lib"
    mkdir "$dir" || die "cannot create $dir in the overlay"
  fi
  mkdir -p "$1" || die "cannot create $1"
  bind_scratch "$1" "$dir"
}
put_queue() {
  # A fresh tmpfs over the scratch directory is a scratch directory too.
  [ "$(stat -f -c %T /etc/cups/ppd)" = tmpfs ] || require_scratch /etc/cups/ppd "${ppd_scratch:-}"
  rm -f /etc/cups/ppd/Q.ppd /etc/cups/ppd/.zor_set_custompage.* &&
    install -m "${2:-0640}" -o root -g lp "$1" /etc/cups/ppd/Q.ppd
}
others() { find /etc/cups/ppd -mindepth 1 -maxdepth 1 ! -name Q.ppd | sort; }
points() { awk -v mm="$1" 'BEGIN { printf "%d", mm * 2.83333 + 0.9999999 }'; }

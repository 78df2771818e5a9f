// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string_view>

#include "base/unique_fd.h"

// Runs that write take turns under an exclusive flock of a lock file that
// only its owner can open: a regular file, mode 0600, in a directory that
// is the owner's alone too. flock needs no more than an open
// descriptor, so a lock on anything others may open, a directory above
// all, is one that any user could take and hold.

enum class lock_state {
  locked,
  unsupported,  // the file system has no locks: nothing is held
  busy,         // another run held it for 10 s (it may be stopped)
  refused,      // the lock file could not be opened or made, or is not as it must be
  failed,       // it could not be locked, for another reason than the file system's
};

// flock's errors that say the file system has no locks: EOPNOTSUPP (FUSE
// and others without them) and ENOLCK (NFS without its lock service). Any
// other error is a refusal: a run that could lock must not go on unlocked.
bool lock_errno_is_unsupported(int error);
bool lock_errno_is_busy(int error);

struct lock_file {
  unique_fd fd;
  bool held = false;
};

struct lock_result {
  lock_state state = lock_state::locked;
  int error = 0;     // refused, unsupported: errno; 0 when the file is not as it must be
  pid_t holder = 0;  // busy: the process that holds it, when the system says
};

// Opens NAME in dir_fd, making it (0600) when it is not there, never
// through a symbolic link, and, if owner owns it, takes it, waiting up to
// 10 s.
lock_result take_lock(int dir_fd, std::string_view name, uid_t owner, lock_file* lock);

// Takes an opened lock file again after release_lock, waiting as take_lock.
lock_result take_lock_again(lock_file* lock);

// Lets others take it; the file stays open, to be taken again.
void release_lock(lock_file* lock);

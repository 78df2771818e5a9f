// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

#include "base/unique_fd.h"

// Runs that write take turns under an exclusive flock of a lock file that
// only its owner can open: a regular file, mode 0600, in a directory that
// is the owner's alone too. flock needs no more than an open
// descriptor, so a lock on anything others may open, a directory above
// all, is one that any user could take and hold.

enum class lock_state {
  locked,
  // flock said the file system has no locks: EOPNOTSUPP (FUSE and others
  // without them), ENOLCK (NFS without its lock service). Runs go on
  // unlocked, the one exception: any other error is a refusal.
  unsupported,
  busy,     // another run held it for 10 s (it may be stopped)
  refused,  // the lock file could not be opened or made, or is not as it must be
  failed,   // flock failed for another reason than the file system's
};

enum class lock_kind {
  flock,                // held by this run's open file description
  none_on_file_system,  // lock_state::unsupported
};

// That the runs' lock is held (or that the file system has none): what may
// only run under the lock (replacing a file, settling leftovers, writing a
// file of the state) takes one. Only take_lock makes one; release_lock
// ends it.
class held_lock {
  struct key {
    explicit key() = default;
  };
  friend struct lock_taker;

 public:
  held_lock(key /*unused*/, lock_kind kind) : kind_(kind) {}
  held_lock(const held_lock&) = delete;
  held_lock& operator=(const held_lock&) = delete;

  lock_kind kind() const { return kind_; }

 private:
  lock_kind kind_;
};

struct lock_file {
  lock_file() = default;
  // The lock goes with its file: a moved-from one holds nothing.
  lock_file(lock_file&& other) noexcept;
  lock_file& operator=(lock_file&& other) noexcept;

  unique_fd fd;
  std::optional<held_lock> held;  // while it is held
};

struct lock_result {
  lock_state state = lock_state::locked;
  int error_number =
      0;             // refused, unsupported, failed: errno; 0 when the file is not as it must be
  pid_t holder = 0;  // busy: the process that holds it, when the system says
};

// Opens NAME in dir_fd, making it (0600) when it is not there, never
// through a symbolic link, and, if owner owns it, takes it, waiting up to
// 10 s. lock->held is set when locked, or when the file system has no
// locks.
lock_result take_lock(int dir_fd, std::string_view name, uid_t owner, lock_file* lock);

// Lets others take it; the file stays open until lock_file goes.
void release_lock(lock_file* lock);

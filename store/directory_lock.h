// SPDX-License-Identifier: Apache-2.0
#pragma once

// Runs that write in one directory take turns under an exclusive flock of
// the directory itself.

enum class lock_state {
  locked,
  unsupported,  // the file system has no locks: nothing is held
  busy,         // another run kept it locked for 10 s (it may be stopped)
};

// Locks the directory open at dir_fd, waiting up to 10 s; the lock goes with
// the descriptor.
lock_state lock_directory(int dir_fd);

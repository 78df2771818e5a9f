// SPDX-License-Identifier: Apache-2.0
#include "store/directory_lock.h"

#include <sys/file.h>
#include <time.h>

#include <cerrno>

namespace {

// A run that has stopped (SIGSTOP, a debugger) holds the lock: after this
// long the others give up rather than hang a script.
constexpr timespec lock_poll{0, 10'000'000};
constexpr int lock_polls = 1000;  // 10 s

}  // namespace

lock_state lock_directory(int dir_fd) {
  for (int poll = 0;; ++poll) {
    if (::flock(dir_fd, LOCK_EX | LOCK_NB) == 0) return lock_state::locked;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return lock_state::unsupported;
    if (poll == lock_polls) return lock_state::busy;
    ::nanosleep(&lock_poll, nullptr);
  }
}

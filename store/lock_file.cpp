// SPDX-License-Identifier: Apache-2.0
#include "store/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace {

// A run that has stopped (SIGSTOP, a debugger) holds the lock: after this
// long the others give up rather than hang a script.
constexpr timespec lock_poll{0, 10'000'000};
constexpr int lock_polls = 1000;  // 10 s

// The process that holds a flock of the file, from /proc/locks; 0 when the
// system does not say (no /proc, or one that hides it).
pid_t holder_of(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return 0;
  FILE* locks = std::fopen("/proc/locks", "re");
  if (locks == nullptr) return 0;
  char line[256];
  pid_t holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
    int pid = 0;
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    char kind[16] = {};
    if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor, &inode) ==
            5 &&
        std::string_view(kind) == "FLOCK" && major == ::major(info.st_dev) &&
        minor == ::minor(info.st_dev) && inode == info.st_ino) {
      holder = pid;
    }
  }
  std::fclose(locks);
  return holder;
}

bool unsupported(int error) { return error == EOPNOTSUPP || error == ENOLCK; }

}  // namespace

// The one maker of held_lock.
struct lock_taker {
  static void take_over(lock_file* to, lock_file* from) {
    to->fd = std::move(from->fd);
    to->held.reset();
    if (from->held) to->held.emplace(held_lock::key(), from->held->kind());
    from->held.reset();
  }

  static lock_result wait_for(lock_file* lock) {
    for (int poll = 0;; ++poll) {
      if (::flock(lock->fd.get(), LOCK_EX | LOCK_NB) == 0) {
        lock->held.emplace(held_lock::key(), lock_kind::flock);
        return {};
      }
      if (errno == EINTR) continue;
      if (unsupported(errno)) {
        const int error = errno;
        lock->held.emplace(held_lock::key(), lock_kind::none_on_file_system);
        return {lock_state::unsupported, error};
      }
      if (errno != EWOULDBLOCK) return {lock_state::failed, errno};
      if (poll == lock_polls) return {lock_state::busy, EWOULDBLOCK, holder_of(lock->fd.get())};
      ::nanosleep(&lock_poll, nullptr);
    }
  }
};

lock_file::lock_file(lock_file&& other) noexcept { lock_taker::take_over(this, &other); }

lock_file& lock_file::operator=(lock_file&& other) noexcept {
  if (this != &other) lock_taker::take_over(this, &other);
  return *this;
}

lock_result take_lock(int dir_fd, std::string_view name, uid_t owner, lock_file* lock) {
  const std::string path(name);
  // Looked at before it is opened: opening a device can act on it.
  struct stat info {};
  if (::fstatat(dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(info.st_mode)) {
    return {lock_state::refused, 0};
  }
  lock->fd = unique_fd(::openat(dir_fd, path.c_str(),
                                O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                0600));
  if (!lock->fd) return {lock_state::refused, errno == ELOOP ? 0 : errno};
  if (::fstat(lock->fd.get(), &info) != 0) return {lock_state::refused, errno};
  if (!S_ISREG(info.st_mode) || info.st_uid != owner || (info.st_mode & 077) != 0) {
    lock->fd.reset();
    return {lock_state::refused, 0};
  }
  return lock_taker::wait_for(lock);
}

void release_lock(lock_file* lock) {
  if (lock->held && lock->held->kind() == lock_kind::flock) ::flock(lock->fd.get(), LOCK_UN);
  lock->held.reset();
}

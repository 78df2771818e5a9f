// SPDX-License-Identifier: Apache-2.0
#include "app/file_replace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "app/unique_fd.h"

namespace {

// Ctrl-C, or a TERM from a script, must not leave the new file behind: such
// signals wait until the file is replaced or the new file removed.
class termination_deferred {
 public:
  termination_deferred() {
    sigset_t signals;
    ::sigemptyset(&signals);
    for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaddset(&signals, signal);
    ::sigprocmask(SIG_BLOCK, &signals, &saved_);
  }
  termination_deferred(const termination_deferred&) = delete;
  termination_deferred& operator=(const termination_deferred&) = delete;
  ~termination_deferred() { ::sigprocmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_{};
};

// Removes the new file's name unless it was renamed into place.
class name_guard {
 public:
  name_guard(int dir_fd, const std::string& name) : dir_fd_(dir_fd), name_(name) {}
  name_guard(const name_guard&) = delete;
  name_guard& operator=(const name_guard&) = delete;
  ~name_guard() {
    if (!released_) ::unlinkat(dir_fd_, name_.c_str(), 0);
  }
  void release() { released_ = true; }

 private:
  int dir_fd_;
  const std::string& name_;
  bool released_ = false;
};

constexpr std::size_t random_name_length = 12;

// A fixed-length name, so it fits in the directory whatever the file's
// name; no ".ppd" ending, so CUPS never takes a leftover for a queue.
bool make_new_name(std::string* name) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[random_name_length];
  if (::getrandom(random, sizeof random, 0) != sizeof random) return false;
  *name = new_file_prefix;
  for (const unsigned char byte : random) *name += alphabet[byte % alphabet.size()];
  return true;
}

// Creates the new file, never through an existing name.
unique_fd create_new_file(int dir_fd, std::string* name) {
  constexpr int attempts = 100;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (!make_new_name(name)) return unique_fd();
    unique_fd fd(::openat(dir_fd, name->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return unique_fd();
}

bool write_all(int fd, std::span<const iovec> content) {
  std::vector<iovec> left(content.begin(), content.end());
  std::size_t first = 0;
  while (first < left.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, &left[first], count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto done = static_cast<std::size_t>(written);
    while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
    if (first < left.size()) {
      left[first].iov_base = static_cast<char*>(left[first].iov_base) + done;
      left[first].iov_len -= done;
    }
  }
  return true;
}

replace_result failure(replace_step step) { return {step, errno}; }

}  // namespace

replace_result replace_file(const replace_target& target, std::span<const iovec> content) {
  const termination_deferred deferred;  // outlives the new file's name
  std::string new_name;
  unique_fd out = create_new_file(target.dir_fd, &new_name);
  if (!out) return failure(replace_step::create);
  name_guard guard(target.dir_fd, new_name);

  if (!write_all(out.get(), content)) return failure(replace_step::write);
  // Owner before mode: a change of owner may clear the set-id bits.
  if (::fchown(out.get(), target.original->st_uid, target.original->st_gid) != 0) {
    return failure(replace_step::owner);
  }
  if (::fchmod(out.get(), target.original->st_mode & 07777) != 0) {
    return failure(replace_step::mode);
  }
  if (::fsync(out.get()) != 0) return failure(replace_step::sync);
  if (out.close() != 0) return failure(replace_step::close);
  if (::renameat(target.dir_fd, new_name.c_str(), target.dir_fd,
                 std::string(target.name).c_str()) != 0) {
    return failure(replace_step::rename);
  }
  guard.release();
  // The rename itself is only durable once the directory is.
  if (::fsync(target.dir_fd) != 0) return failure(replace_step::sync_directory);
  return {};
}

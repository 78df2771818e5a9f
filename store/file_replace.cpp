// SPDX-License-Identifier: Apache-2.0
#include "store/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/termination_held.h"
#include "base/unique_fd.h"
#include "store/io.h"
#include "store/leftovers.h"

namespace {

// Removes the new file's name, once it has one, unless it went into place.
class name_guard {
 public:
  explicit name_guard(int dir_fd) : dir_fd_(dir_fd) {}
  name_guard(const name_guard&) = delete;
  name_guard& operator=(const name_guard&) = delete;
  ~name_guard() {
    if (!name.empty()) ::unlinkat(dir_fd_, name.c_str(), 0);
  }

  std::string name;  // empty while the file has none, or once it is not ours

 private:
  int dir_fd_;
};

// Creates the new file under a new name, never through an existing one.
unique_fd create_named(int dir_fd, std::string* name) {
  unique_fd fd;
  make_under_free_name(
      pending_name,
      [&](const std::string& free) {
        fd = unique_fd(::openat(dir_fd, free.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        return static_cast<bool>(fd);
      },
      name);
  return fd;
}

// Links the new file, written, under the name that says what it is.
// AT_EMPTY_PATH needs CAP_DAC_READ_SEARCH; the /proc path does not. A
// pending name, if the file has one, goes once the new one is there.
bool give_placed_name(int fd, int dir_fd, const file_identity& new_file,
                      const file_identity& replaced, std::string* name) {
  const std::string pending = *name;
  const std::string proc_path = "/proc/self/fd/" + std::to_string(fd);
  std::string placed;
  const bool linked = make_under_free_name(
      [&](std::string_view random) { return placed_name(random, new_file, replaced); },
      [&](const std::string& free) {
        return !pending.empty() ? ::linkat(dir_fd, pending.c_str(), dir_fd, free.c_str(), 0) == 0
                                : ::linkat(fd, "", dir_fd, free.c_str(), AT_EMPTY_PATH) == 0 ||
                                      ((errno == ENOENT || errno == EPERM) &&
                                       ::linkat(AT_FDCWD, proc_path.c_str(), dir_fd, free.c_str(),
                                                AT_SYMLINK_FOLLOW) == 0);
      },
      &placed);
  if (!linked) return false;  // the guard still has the name the file has
  *name = placed;
  // Left behind, it would be taken for what it is: a new file.
  if (!pending.empty()) ::unlinkat(dir_fd, pending.c_str(), 0);
  return true;
}

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

constexpr const char* access_acl = "system.posix_acl_access";

// Security labels and trusted attributes are the system's to give: where it
// refuses the old file's, the new file keeps the one the system gave it.
// Anything else, an ACL above all, is kept or the replace fails.
bool may_drop(std::string_view name, int error) {
  return (name.starts_with("security.") || name.starts_with("trusted.")) &&
         (error == EPERM || error == EACCES || unsupported(error));
}

// What a call that says its size when given no room gives whole: asked
// again while it grows meanwhile (ERANGE). False, with errno, on failure.
template <typename Call>
bool read_grown(Call call, std::string* out) {
  for (;;) {
    const ssize_t size = call(nullptr, 0);
    if (size < 0) return false;
    out->resize(static_cast<std::size_t>(size));
    const ssize_t got = call(out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
}

// Names of the attributes, each ending in a NUL; a file system without
// attributes has none.
bool list_attributes(int fd, std::string* names) {
  if (read_grown([fd](char* room, std::size_t size) { return ::flistxattr(fd, room, size); },
                 names)) {
    return true;
  }
  names->clear();
  return unsupported(errno);
}

bool read_attribute(int fd, const char* name, std::string* value) {
  return read_grown(
      [fd, name](char* room, std::size_t size) { return ::fgetxattr(fd, name, room, size); },
      value);
}

bool copy_attributes(int from, int to) {
  std::string names;
  if (!list_attributes(from, &names)) return false;
  bool had_acl = false;
  std::string value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    const std::string_view name_view(name);
    at += name_view.size() + 1;
    had_acl = had_acl || name_view == access_acl;
    if (!read_attribute(from, name, &value)) {
      if (errno == ENODATA) continue;  // removed meanwhile
      return false;
    }
    if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0 && !may_drop(name_view, errno)) {
      return false;
    }
  }
  // A default ACL of the directory gives the new file an ACL that the old
  // one did not have.
  return had_acl || ::fremovexattr(to, access_acl) == 0 || errno == ENODATA || unsupported(errno);
}

// The file that was read, not written in place since (cp over it does
// that). A rename changes a file's ctime, but not its size or mtime.
bool unchanged(const struct stat& now, const struct stat& read) {
  return now.st_dev == read.st_dev && same_identity(identity_of(now), identity_of(read));
}

bool written_since(int fd, const struct stat& read) {
  struct stat now {};
  return ::fstat(fd, &now) != 0 || !unchanged(now, read) ||
         now.st_ctim.tv_sec != read.st_ctim.tv_sec || now.st_ctim.tv_nsec != read.st_ctim.tv_nsec;
}

replace_result outcome(replace_step step, int error) {
  replace_result result;
  result.failed = step;
  result.error_number = error;
  return result;
}

replace_result failure(replace_step step) { return outcome(step, errno); }

// Puts the named new file, written as *written says, at the target's name,
// unless the file there is no longer the one read.
replace_result put_in_place(const replace_target& target, const struct stat& written,
                            name_guard& guard) {
  const int dir = target.dir_fd;
  const std::string name(target.name);
  if (written_since(target.original_fd, *target.original)) return outcome(replace_step::changed, 0);
  if (::renameat2(dir, guard.name.c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
    // The two swapped at once: whatever was at the name is now under the
    // new file's, where it can be looked at.
    struct stat swapped {};
    if (::fstatat(dir, guard.name.c_str(), &swapped, AT_SYMLINK_NOFOLLOW) == 0 &&
        unchanged(swapped, *target.original)) {
      return {};  // the old file, now under the new file's name, is removed by the caller
    }
    // Another program's file: it goes back, and the new file out.
    replace_result result = outcome(replace_step::changed, 0);
    if (::renameat2(dir, guard.name.c_str(), dir, name.c_str(), RENAME_EXCHANGE) != 0) {
      result = failure(replace_step::swap_back);
    }
    const std::string left = std::exchange(guard.name, {});
    struct stat now_ours {};
    if (::fstatat(dir, left.c_str(), &now_ours, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now_ours.st_mode)) {
      ::fsync(dir);  // it could not be looked at: a later run will
      if (result.failed == replace_step::swap_back) result.other_file = left;
      return result;
    }
    if (result.failed == replace_step::swap_back && unchanged(now_ours, *target.original)) {
      // Only the file that was read can be there then: it was in place
      // after all, and the new file is.
      guard.name = left;
      return {};
    }
    // The new file stood at the target's name, where another program may
    // have written it: removed only if it is as it was written. A write
    // since would have given it another mtime than its own, to the
    // nanosecond.
    if (unchanged(now_ours, written)) {
      ::unlinkat(dir, left.c_str(), 0);
    } else if (result.failed == replace_step::swap_back) {
      result.other_file = set_file_aside(dir, left, name, set_aside_cause::this_run).name;
    } else {
      result.set_aside.push_back(set_file_aside(dir, left, name, set_aside_cause::this_run));
    }
    ::fsync(dir);
    return result;
  }
  if (errno == ENOENT) return outcome(replace_step::changed, 0);  // removed meanwhile
  if (!exchange_unsupported(errno)) return failure(replace_step::rename);

  // No atomic swap on this file system: look just before the rename.
  struct stat current {};
  if (::fstatat(dir, name.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      !unchanged(current, *target.original) ||
      written_since(target.original_fd, *target.original)) {
    return outcome(replace_step::changed, 0);
  }
  if (::renameat(dir, guard.name.c_str(), dir, name.c_str()) != 0) {
    return failure(replace_step::rename);
  }
  guard.name.clear();
  return {};
}

// The replace, once what earlier ones left is settled.
replace_result replace_settled(const replace_target& target, std::span<const iovec> content) {
  // A swap is never left halfway, nor the new file behind.
  const termination_held held;
  name_guard guard(target.dir_fd);
  unique_fd out(::openat(target.dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (!out && (unsupported(errno) || errno == EISDIR || errno == EINVAL)) {
    out = create_named(target.dir_fd, &guard.name);
  }
  if (!out) return failure(replace_step::create);

  if (!write_all_streamed(out.get(), content)) return failure(replace_step::write);
  // Owner before mode: a change of owner may clear the set-id bits. Mode
  // before the ACL, which holds the group bits of the mode.
  if (::fchown(out.get(), target.original->st_uid, target.original->st_gid) != 0) {
    return failure(replace_step::owner);
  }
  if (::fchmod(out.get(), target.original->st_mode & 07777) != 0) {
    return failure(replace_step::mode);
  }
  if (!copy_attributes(target.original_fd, out.get())) return failure(replace_step::attributes);
  // Dated to the nanosecond, so that a later write, at the coarser time
  // the kernel gives writes, shows in the name's record of it.
  timespec modified{};
  ::clock_gettime(CLOCK_REALTIME, &modified);
  if (target.modified_time != nullptr) modified = *target.modified_time;
  const timespec times[2] = {{0, UTIME_OMIT}, modified};
  if (::futimens(out.get(), times) != 0) return failure(replace_step::time);
  if (target.durable_first) {
    // Only a request: the fsync below says whether the bytes reached the
    // disk. They are on their way while what must come first is made
    // durable.
    (void)::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!target.durable_first()) return outcome(replace_step::declined, 0);
  }
  if (::fsync(out.get()) != 0) return failure(replace_step::sync);
  struct stat written {};
  if (::fstat(out.get(), &written) != 0 ||
      !give_placed_name(out.get(), target.dir_fd, identity_of(written),
                        identity_of(*target.original), &guard.name)) {
    return failure(replace_step::create);
  }

  // The new file stays open until the end: while it is, no other file can
  // have its inode, which its name records.
  replace_result result = put_in_place(target, written, guard);
  if (result.failed != replace_step::none) return result;
  // The old file goes before the directory is synced. Left, it holds the
  // old text, and its name says so to the next replace, which removes it.
  if (!guard.name.empty()) {
    if (::unlinkat(target.dir_fd, guard.name.c_str(), 0) != 0) {
      result.old_file_left = guard.name;
      result.old_file_error_number = errno;
    }
    guard.name.clear();
  }
  // The rename itself is only durable once the directory is.
  if (::fsync(target.dir_fd) != 0) {
    result.failed = replace_step::sync_directory;
    result.error_number = errno;
  }
  return result;
}

}  // namespace

bool exchange_unsupported(int error) { return error == EINVAL || error == ENOSYS; }

replace_result replace_file(const held_lock& lock, const replace_target& target,
                            std::span<const iovec> content) {
  std::vector<set_aside_file> settled;
  settle_leftovers(lock, target.dir_fd, &settled);
  replace_result result = replace_settled(target, content);
  result.set_aside.insert(result.set_aside.begin(), settled.begin(), settled.end());
  return result;
}

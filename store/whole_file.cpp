// SPDX-License-Identifier: Apache-2.0
#include "store/whole_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/unique_fd.h"
#include "store/file_replace.h"
#include "store/io.h"

namespace {

std::string new_name_of(std::string_view name) {
  std::string new_name = ".";
  new_name += name;
  new_name += ".new";
  return new_name;
}

constexpr mode_t spare_mode = 0600;

write_result write_failed(int error_number) { return {write_status::failed, error_number}; }
read_result read_failed(int error_number) { return {file_read::failed, error_number}; }

// A regular file of this user's with one link: a second name would see a
// write into it.
bool is_own_single(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_uid == ::geteuid();
}

bool is_ready_spare(const struct stat& info) {
  return is_own_single(info) && (info.st_mode & 07777) == spare_mode;
}

// NAME opened, with flags, if it is a file that `takes` accepts: looked at
// before it is opened, since opening a device can act on it, and again
// once open.
template <typename Test>
unique_fd open_if(int dir_fd, const std::string& name, int flags, const Test& takes) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !takes(info)) {
    return unique_fd();
  }
  unique_fd opened(
      ::openat(dir_fd, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (opened && (::fstat(opened.get(), &info) != 0 || !takes(info))) opened.reset();
  return opened;
}

// The ready spare, opened for writing, if the text covers it: it is
// written from its start and never truncated.
unique_fd open_spare(int dir_fd, const std::string& new_name, std::size_t size) {
  unique_fd spare = open_if(dir_fd, new_name, O_WRONLY, [size](const struct stat& info) {
    return is_ready_spare(info) && static_cast<std::size_t>(info.st_size) <= size;
  });
  // Nor while another open file has it (a reader of the list it was, a
  // pager left open on it): the kernel refuses a write lease then. The
  // lease is let go at once, since while held it would bring a signal when
  // another opened the file; none can meanwhile but by a lookup of the
  // list's name made before the swap that put the file aside.
  if (spare && (::fcntl(spare.get(), F_SETLEASE, F_WRLCK) != 0 ||
                ::fcntl(spare.get(), F_SETLEASE, F_UNLCK) != 0)) {
    spare.reset();
  }
  return spare;
}

// What NAME held until the swap, now under ".NAME.new", marked ready once
// the directory is synced. Where that fails, it stays unready, and the
// next write replaces it.
void mark_spare(int dir_fd, const std::string& new_name) {
  const unique_fd spare = open_if(dir_fd, new_name, O_RDONLY, is_own_single);
  if (spare) ::fchmod(spare.get(), spare_mode);
}

enum class placing { swapped, renamed, failed };

// Swaps the new file with NAME, or renames it where there is no NAME yet or
// the file system has no swap; failed with errno.
placing swap_into_place(int dir_fd, const std::string& new_name, const std::string& final_name) {
  if (::renameat2(dir_fd, new_name.c_str(), dir_fd, final_name.c_str(), RENAME_EXCHANGE) == 0) {
    return placing::swapped;
  }
  if (errno != ENOENT && !exchange_unsupported(errno)) return placing::failed;
  return ::renameat(dir_fd, new_name.c_str(), dir_fd, final_name.c_str()) == 0 ? placing::renamed
                                                                               : placing::failed;
}

}  // namespace

write_result write_whole_file(const held_lock& /*lock*/, int dir_fd, std::string_view name,
                              std::string_view text, mode_t mode) {
  const std::string final_name(name);
  const std::string new_name = new_name_of(name);
  unique_fd out = open_spare(dir_fd, new_name, text.size());
  if (!out) {
    // What cannot be written into is removed: its error is the write's (a
    // read-only file system), not that of the file then made beside it.
    if (::unlinkat(dir_fd, new_name.c_str(), 0) != 0 && errno != ENOENT) {
      return write_failed(errno);
    }
    // O_EXCL: under the lock, and cleared, the name can hold nothing of
    // ours; anything else there is not opened.
    out = unique_fd(::openat(dir_fd, new_name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  }
  if (!out) return write_failed(errno);
  const iovec whole{const_cast<char*>(text.data()), text.size()};
  int error = 0;
  if (!write_all(out.get(), {&whole, 1})) error = errno;
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;  // whatever the umask
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && out.close() != 0) error = errno;
  const placing placed =
      error == 0 ? swap_into_place(dir_fd, new_name, final_name) : placing::failed;
  if (placed == placing::failed) {
    if (error == 0) error = errno;
    ::unlinkat(dir_fd, new_name.c_str(), 0);
    return write_failed(error);
  }
  if (::fsync(dir_fd) != 0) return {write_status::not_durable, errno};
  if (placed == placing::swapped) mark_spare(dir_fd, new_name);
  return {};
}

read_result read_whole_file(int dir_fd, std::string_view name, std::size_t most,
                            std::string* text) {
  text->clear();
  const std::string path(name);
  // Looked at before it is opened: opening a device can act on it, and a
  // FIFO can hang the run. Looked at again once open, in case it changed.
  struct stat info {};
  if (::fstatat(dir_fd, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? read_result{} : read_failed(errno);
  }
  if (!S_ISREG(info.st_mode)) return {file_read::not_regular, 0};
  const unique_fd in(
      ::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!in) {
    if (errno == ENOENT) return {};
    return errno == ELOOP ? read_result{file_read::not_regular, 0} : read_failed(errno);
  }
  if (::fstat(in.get(), &info) != 0) return read_failed(errno);
  if (!S_ISREG(info.st_mode)) return {file_read::not_regular, 0};
  switch (read_all(in.get(), most, text)) {
    case read_status::done:
      return {};
    case read_status::too_large:
      return {file_read::too_large, 0};
    case read_status::failed:
      break;
  }
  return read_failed(errno);
}

void remove_unfinished_write(const held_lock& /*lock*/, int dir_fd, std::string_view name) {
  const std::string new_name = new_name_of(name);
  struct stat info {};
  if (::fstatat(dir_fd, new_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      is_ready_spare(info)) {
    return;
  }
  ::unlinkat(dir_fd, new_name.c_str(), 0);
}

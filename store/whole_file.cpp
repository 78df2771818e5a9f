// SPDX-License-Identifier: Apache-2.0
#include "store/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "store/io.h"

namespace {

std::string new_name_of(std::string_view name) {
  std::string new_name = ".";
  new_name += name;
  new_name += ".new";
  return new_name;
}

write_result write_failed(int error_number) { return {write_status::failed, error_number}; }
read_result read_failed(int error_number) { return {file_read::failed, error_number}; }

}  // namespace

write_result write_whole_file(const held_lock& /*lock*/, int dir_fd, std::string_view name,
                              std::string_view text, mode_t mode) {
  const std::string final_name(name);
  const std::string new_name = new_name_of(name);
  // O_EXCL: under the lock, and cleared of what a cut-off write left, the
  // name can hold nothing of ours; anything else there is not opened.
  unique_fd out(::openat(dir_fd, new_name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!out) return write_failed(errno);
  const iovec whole{const_cast<char*>(text.data()), text.size()};
  int error = 0;
  if (!write_all(out.get(), {&whole, 1})) error = errno;
  if (error == 0 && ::fchmod(out.get(), mode) != 0) error = errno;  // whatever the umask
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && out.close() != 0) error = errno;
  if (error == 0 && ::renameat(dir_fd, new_name.c_str(), dir_fd, final_name.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::unlinkat(dir_fd, new_name.c_str(), 0);
    return write_failed(error);
  }
  if (::fsync(dir_fd) != 0) return {write_status::not_durable, errno};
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
  ::unlinkat(dir_fd, new_name_of(name).c_str(), 0);
}

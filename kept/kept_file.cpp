// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/directory_lock.h"
#include "store/whole_file.h"

namespace {

// Far beyond any till's queues; a list larger than this is not ours.
constexpr std::size_t longest_list = 1 << 20;

std::string failure_at(std::string_view path, std::string_view reason) {
  return std::string(path) + ": " + std::string(reason);
}

std::string failure_at(std::string_view path, int error) {
  return failure_at(path, std::strerror(error));
}

// The directory, if it is there and root's own.
kept_access open_directory(bool create, unique_fd* dir, std::string* reason) {
  const std::string path(kept_directory);
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  *dir = unique_fd(::open(path.c_str(), flags));
  if (!*dir && errno == ENOENT) {
    if (!create) return kept_access::missing;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      *reason = failure_at(path, errno);
      return kept_access::refused;
    }
    *dir = unique_fd(::open(path.c_str(), flags));
  }
  struct stat info {};
  if (!*dir) {
    const int error = errno;
    *reason = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)
                  ? failure_at(path, "a symbolic link, which is not followed")
                  : failure_at(path, error);
    return kept_access::refused;
  }
  if (::fstat(dir->get(), &info) != 0) {
    *reason = failure_at(path, errno);
  } else if (info.st_uid != 0) {
    *reason = failure_at(path, "owned by another user than root");
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = failure_at(path, "writable by others than root");
  } else {
    return kept_access::ready;
  }
  dir->reset();
  return kept_access::refused;
}

bool read_list(int dir, kept_list* list, std::string* reason) {
  std::string text;
  const whole_file_result read = read_whole_file(dir, kept_file_name, longest_list, &text);
  switch (read.status) {
    case whole_file_status::done:
      *list = parse_kept_list(text);
      return true;
    case whole_file_status::not_regular:
      *reason = failure_at(kept_file_path(), "not a regular file");
      return false;
    case whole_file_status::too_large:
      *reason = failure_at(kept_file_path(), "larger than a list of kept lengths can be");
      return false;
    case whole_file_status::failed:
    case whole_file_status::not_durable:
      break;
  }
  *reason = failure_at(kept_file_path(), read.error);
  return false;
}

}  // namespace

std::string kept_file_path() {
  return std::string(kept_directory) + "/" + std::string(kept_file_name);
}

opened_kept_lengths lock_kept_lengths(bool create) {
  opened_kept_lengths kept;
  kept.access = open_directory(create, &kept.dir, &kept.reason);
  if (kept.access != kept_access::ready) return kept;
  if (lock_directory(kept.dir.get()) == lock_state::busy) {
    kept.dir.reset();
    kept.access = kept_access::busy;
    kept.reason = failure_at(kept_directory, "another zor_set_custompage run kept it locked");
    return kept;
  }
  remove_unfinished_write(kept.dir.get(), kept_file_name);
  if (!read_list(kept.dir.get(), &kept.list, &kept.reason)) {
    kept.dir.reset();
    kept.access = kept_access::refused;
    return kept;
  }
  // A new list starts with the lines that say what it is.
  if (kept.list.lines.empty()) kept.list = parse_kept_list(kept_list_header);
  return kept;
}

kept_write write_kept_lengths(const opened_kept_lengths& kept, std::string* reason) {
  const whole_file_result written =
      write_whole_file(kept.dir.get(), kept_file_name, format_kept_list(kept.list), 0644);
  switch (written.status) {
    case whole_file_status::done:
      return kept_write::written;
    case whole_file_status::not_durable:
      *reason = failure_at(kept_directory, written.error);
      return kept_write::not_durable;
    case whole_file_status::failed:
    case whole_file_status::not_regular:
    case whole_file_status::too_large:
      break;
  }
  *reason = failure_at(kept_file_path(), written.error);
  return kept_write::failed;
}

bool read_kept_lengths(kept_list* list, std::string* reason) {
  unique_fd dir;
  switch (open_directory(false, &dir, reason)) {
    case kept_access::ready:
      return read_list(dir.get(), list, reason);
    case kept_access::missing:
      *list = {};
      return true;
    case kept_access::refused:
    case kept_access::busy:
      break;
  }
  return false;
}

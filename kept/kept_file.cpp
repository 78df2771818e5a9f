// SPDX-License-Identifier: Apache-2.0
#include "kept/kept_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "store/directory_lock.h"
#include "store/unique_fd.h"
#include "store/whole_file.h"

namespace {

std::string failure_at(std::string_view path, int error) {
  return std::string(path) + ": " + std::strerror(error);
}

unique_fd open_directory(bool create, std::string* reason) {
  const std::string dir(kept_directory);
  unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == ENOENT && create) {
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      *reason = failure_at(dir, errno);
      return unique_fd();
    }
    fd = unique_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!fd) *reason = failure_at(dir, errno);
  return fd;
}

// Opens and locks the directory, reads the list, lets change edit it, and
// writes it back when it did.
template <typename Change>
bool update(Change change, std::string* reason) {
  const unique_fd dir = open_directory(true, reason);
  if (!dir) return false;
  if (lock_directory(dir.get()) == lock_state::busy) {
    *reason = std::string(kept_directory) + ": another zor_set_custompage run kept it locked";
    return false;
  }
  std::string text;
  if (const int error = read_whole_file(dir.get(), kept_file_name, &text); error != 0) {
    *reason = failure_at(kept_file_path(), error);
    return false;
  }
  kept_list list = parse_kept_list(text.empty() ? kept_list_header : text);
  if (!change(&list)) return true;
  if (const int error = write_whole_file(dir.get(), kept_file_name, format_kept_list(list), 0644);
      error != 0) {
    *reason = failure_at(kept_file_path(), error);
    return false;
  }
  return true;
}

}  // namespace

void prepare_kept_directory() {
  std::string unused;
  open_directory(true, &unused);
}

std::string kept_file_path() {
  return std::string(kept_directory) + "/" + std::string(kept_file_name);
}

bool read_kept_lengths(kept_list* list, std::string* reason) {
  std::string text;
  const unique_fd dir(
      ::open(std::string(kept_directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir && errno != ENOENT) {
    *reason = failure_at(kept_directory, errno);
    return false;
  }
  if (dir) {
    if (const int error = read_whole_file(dir.get(), kept_file_name, &text); error != 0) {
      *reason = failure_at(kept_file_path(), error);
      return false;
    }
  }
  *list = parse_kept_list(text);
  return true;
}

bool record_kept_length(const kept_length& entry, std::string* reason) {
  return update([&entry](kept_list* list) { return keep_length(list, entry); }, reason);
}

forget_status forget_kept_length(std::string_view queue, kept_length* forgotten,
                                 std::string* reason) {
  bool found = false;
  if (!update(
          [&](kept_list* list) {
            found = forget_length(list, queue, forgotten);
            return found;
          },
          reason)) {
    return forget_status::failed;
  }
  return found ? forget_status::forgotten : forget_status::not_kept;
}

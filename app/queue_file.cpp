// SPDX-License-Identifier: Apache-2.0
#include "app/queue_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "app/exit_status.h"
#include "app/write_back.h"
#include "base/ascii.h"
#include "store/io.h"

namespace {

// The text is the file's own pages: if another program cuts the file short
// while it is mapped, reading the lost pages raises SIGBUS. Nothing has been
// stored then (a new file is still unnamed), so the run reports it and ends.
const char* truncated_message = nullptr;
std::size_t truncated_message_size = 0;

extern "C" void report_truncation(int) {
  ssize_t ignored = ::write(STDERR_FILENO, truncated_message, truncated_message_size);
  (void)ignored;
  ::_exit(failure_status);
}

void report_truncation_of(const std::string& ppd_path) {
  static std::string message;
  message = std::string(store_failure) + ppd_path + ": " + std::string(changed_reason) + "\n";
  truncated_message = message.data();
  truncated_message_size = message.size();
  struct sigaction action {};
  action.sa_handler = report_truncation;
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

std::string printer_name_error(std::string_view ppd_path) {
  std::string message = "Printer name error(";
  message += ppd_path;
  message += ")\n";
  return message;
}

bool form_ppd_path(std::string_view printer_name, std::string* ppd_path, std::string* err) {
  std::string path(ppd_directory);
  path += printer_name;
  path += ".ppd";
  if (printer_name.find('/') != std::string_view::npos || path.size() > max_ppd_path_length) {
    *err = printer_name_error(std::string_view(path).substr(0, max_ppd_path_length));
    return false;
  }
  *ppd_path = std::move(path);
  return true;
}

namespace {

std::string real_path_of(const std::string& path, int* error) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  *error = resolved ? 0 : errno;
  return resolved ? std::string(resolved.get()) : std::string();
}

// Whether path is the directory dir or lies below it.
bool within(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Resolves the link, if the file is one, and keeps the target only when it
// lies below the PPD directory, the one tree a run may write in.
bool resolve_target(queue_ppd* found, refusal* why) {
  int error = 0;
  const std::string target = real_path_of(found->path, &error);
  if (target.empty()) return true;  // no file: loading says why
  const std::size_t slash = target.rfind('/');
  found->dir_path = slash == 0 ? "/" : target.substr(0, slash);
  found->name = target.substr(slash + 1);
  // A real path below /etc/cups/ppd shows that directory to be real as
  // well; only otherwise are its own links resolved, for each queue of
  // --apply.
  if (within(found->dir_path, ppd_directory_path)) return true;
  const std::string ppd_tree = real_ppd_directory();
  if (!ppd_tree.empty() && within(found->dir_path, ppd_tree)) return true;
  why->message = std::string(store_failure) + found->path + ": a symbolic link to " + target +
                 ", outside " + std::string(ppd_directory_path) +
                 ", the one directory a run may write in\n";
  return false;
}

}  // namespace

std::string real_ppd_directory() {
  int unused = 0;
  return real_path_of(std::string(ppd_directory), &unused);
}

std::string file_to_load(const queue_ppd& file) {
  return file.dir_path.empty() ? file.path : file.dir_path + "/" + file.name;
}

bool find_queue_ppd(std::string_view printer_name, queue_ppd* found, refusal* why) {
  if (!form_ppd_path(printer_name, &found->path, &why->message)) {
    why->fault = name_fault::malformed;
    return false;
  }
  found->queue = printer_name;
  struct stat info {};
  if (::lstat(found->path.c_str(), &info) == 0 || errno != ENOENT) {
    return resolve_target(found, why);
  }

  const unique_dir dir(::opendir(std::string(ppd_directory).c_str()));
  if (!dir) return true;
  const std::string_view wanted = std::string_view(found->path).substr(ppd_directory.size());
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (equal_ignoring_ascii_case(entry->d_name, wanted)) {
      match = entry->d_name;
      ++matches;
    }
  }
  if (matches == 1) {
    found->path = std::string(ppd_directory) + match;
    found->queue = match.substr(0, printer_name.size());
  }
  return resolve_target(found, why);
}

bool identify_queue_ppd(std::string_view printer_name, file_key* key, bool* linked) {
  std::string path;
  std::string unused;
  if (!form_ppd_path(printer_name, &path, &unused)) return false;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Only a name in another case is looked for in the directory.
    queue_ppd found;
    refusal why;
    if (errno != ENOENT || !find_queue_ppd(printer_name, &found, &why) ||
        ::lstat(found.path.c_str(), &info) != 0) {
      return false;
    }
    path = found.path;
  }
  *linked = S_ISLNK(info.st_mode);
  if (*linked && ::stat(path.c_str(), &info) != 0) return false;
  *key = {info.st_dev, info.st_ino};
  return true;
}

load_status load_ppd(const std::string& ppd_path, load_mode mode, loaded_ppd* ppd) {
  // O_NONBLOCK: a FIFO in the queue's place must not hang the tool.
  ppd->fd = unique_fd(::open(ppd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!ppd->fd && lacks_rights(errno)) return load_status::no_rights;
  if (!ppd->fd || ::fstat(ppd->fd.get(), &ppd->info) != 0 || !S_ISREG(ppd->info.st_mode)) {
    return load_status::missing;
  }
  if (mode == load_mode::copy) {
    // To the size it had: a file that changes meanwhile is read as far as
    // it goes, never past.
    const auto size = static_cast<std::size_t>(ppd->info.st_size);
    if (size > longest_shown_ppd) return load_status::too_large;
    ppd->copy.reset(new (std::nothrow) char[std::max<std::size_t>(size, 1)]);
    if (!ppd->copy) return load_status::no_memory;
    const ssize_t got = read_up_to(ppd->fd.get(), {ppd->copy.get(), size});
    if (got < 0) return load_status::missing;
    ppd->copy_size = static_cast<std::size_t>(got);
    return load_status::loaded;
  }
  report_truncation_of(ppd_path);  // before the first page is mapped
  switch (map_file(ppd->fd.get(), static_cast<std::size_t>(ppd->info.st_size), &ppd->bytes)) {
    case map_status::mapped:
      return load_status::loaded;
    case map_status::no_memory:
      return load_status::no_memory;
    case map_status::failed:
      break;
  }
  return load_status::missing;
}

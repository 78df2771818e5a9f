// SPDX-License-Identifier: Apache-2.0
#include "app/ppd_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/exit_status.h"
#include "base/ascii.h"
#include "store/file_replace.h"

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

// A first line, then "PATH: REASON".
std::string with_reason(std::string_view first_line, std::string_view path,
                        std::string_view reason) {
  std::string message(first_line);
  message += path;
  message += ": ";
  message += reason;
  message += "\n";
  return message;
}

std::string in_directory(std::string_view dir_path, std::string_view name) {
  std::string path(dir_path);
  if (!path.ends_with('/')) path += '/';
  path += name;
  return path;
}

std::string store_error(std::string_view ppd_path, int error) {
  return with_reason(store_failure, ppd_path, std::strerror(error));
}

std::string changed_error(std::string_view ppd_path) {
  return with_reason(store_failure, ppd_path, changed_reason);
}

void report_truncation_of(const std::string& ppd_path) {
  static std::string message;
  message = changed_error(ppd_path);
  truncated_message = message.data();
  truncated_message_size = message.size();
  struct sigaction action {};
  action.sa_handler = report_truncation;
  ::sigaction(SIGBUS, &action, nullptr);
}

// Where missing rights show, opening the PPD or creating the new file; the
// administrator needs to hear that, not the errno.
bool lacks_rights(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The unchanged spans come straight from the loaded text, the new values in
// between: the file is never held twice.
std::vector<iovec> content_of(std::string_view text, const value_edits& edits) {
  const std::vector<std::string_view> pieces = edited_pieces(text, edits);
  std::vector<iovec> content;
  content.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    content.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  return content;
}

}  // namespace

bool find_queue_ppd(std::string_view printer_name, queue_ppd* found, std::string* err) {
  if (!form_ppd_path(printer_name, &found->path, err)) return false;
  found->queue = printer_name;
  struct stat info {};
  if (::lstat(found->path.c_str(), &info) == 0 || errno != ENOENT) return true;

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
  return true;
}

load_status load_ppd(const std::string& ppd_path, loaded_ppd* ppd) {
  // O_NONBLOCK: a FIFO in the queue's place must not hang the tool.
  ppd->fd = unique_fd(::open(ppd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!ppd->fd && lacks_rights(errno)) return load_status::no_rights;
  if (!ppd->fd || ::fstat(ppd->fd.get(), &ppd->info) != 0 || !S_ISREG(ppd->info.st_mode)) {
    return load_status::missing;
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

std::string kept_note(std::string_view dir_path, const kept_file& kept) {
  std::string note = in_directory(dir_path, kept.name) + ": ";
  if (kept.version_of.empty()) {
    note += "a file that an earlier zor_set_custompage run left and that nothing accounts for; ";
    note += "it may be another program's version of a PPD\n";
    return note;
  }
  note += "another program's version of " + in_directory(dir_path, kept.version_of) +
          ", which a zor_set_custompage run that was stopped had swapped out; the PPD holds "
          "that run's version\n";
  return note;
}

store_status store_ppd(const std::string& ppd_path, const loaded_ppd& ppd, const value_edits& edits,
                       const timespec* modified_time, std::string* err, std::string* notes) {
  // Through a symbolic link the file it names is replaced, and the link kept.
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(ppd_path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) {
    const int error = errno;
    *err = store_error(ppd_path, error);
    return error == ENOENT ? store_status::changed : store_status::failed;
  }
  const std::string_view target(resolved.get());
  const std::size_t slash = target.rfind('/');
  const std::string dir_path(slash == 0 ? "/" : target.substr(0, slash));

  const unique_fd dir(::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    const int error = errno;
    *err = lacks_rights(error) ? std::string(rights_error) : store_error(ppd_path, error);
    return store_status::failed;
  }
  const std::vector<iovec> content = content_of(ppd.text(), edits);
  const replace_result result = replace_file(
      {dir.get(), target.substr(slash + 1), ppd.fd.get(), &ppd.info, modified_time}, content);
  // Each file of another program that the replace kept is said once.
  const std::size_t said_apart = result.failed == replace_step::swap_back ? 1 : 0;
  for (std::size_t i = 0; i + said_apart < result.kept.size(); ++i) {
    *notes += kept_note(dir_path, result.kept[i]);
  }
  if (!result.old_file_left.empty()) {
    *notes += "The old PPD could not be removed: it is left as " +
              in_directory(dir_path, result.old_file_left) + " (" +
              std::strerror(result.old_file_error) +
              "); the next run that stores a PPD there removes it\n";
  }
  switch (result.failed) {
    case replace_step::none:
      return store_status::stored;
    case replace_step::changed:
      *err = changed_error(ppd_path);
      return store_status::changed;
    case replace_step::lock:
      *err = with_reason(store_failure, dir_path, busy_reason);
      return store_status::failed;
    case replace_step::create:
      *err = lacks_rights(result.error) ? std::string(rights_error)
                                        : store_error(ppd_path, result.error);
      return store_status::failed;
    case replace_step::write:
      // The write faults on pages of the text that another program cut
      // off the file while it was mapped.
      if (result.error == EFAULT) {
        *err = changed_error(ppd_path);
        return store_status::changed;
      }
      *err = store_error(ppd_path, result.error);
      return store_status::failed;
    case replace_step::owner:
    case replace_step::mode:
    case replace_step::time:
    case replace_step::attributes:
    case replace_step::sync:
    case replace_step::close:
    case replace_step::rename:
      *err = store_error(ppd_path, result.error);
      return store_status::failed;
    case replace_step::swap_back:
      *err = with_reason(swap_back_failure, ppd_path, std::strerror(result.error));
      *err += "The PPD holds this run's version; the other program's file is kept as " +
              in_directory(dir_path, result.kept.back().name) + "\n";
      return store_status::failed;
    case replace_step::sync_directory:
      *err = with_reason(not_durable, ppd_path, std::strerror(result.error));
      return store_status::failed;
  }
  *err = store_error(ppd_path, result.error);
  return store_status::failed;
}

// SPDX-License-Identifier: Apache-2.0
#include "queue/queue_file.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "base/exit_status.h"
#include "base/said_of.h"
#include "queue/write_back.h"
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
  message = refused_lines(store_failure, said_of(ppd_path, changed_reason)) + "\n";
  truncated_message = message.data();
  truncated_message_size = message.size();
  struct sigaction action {};
  action.sa_handler = report_truncation;
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace

bool name_at_fault(refusal_cause cause) {
  return cause == refusal_cause::malformed_name || cause == refusal_cause::no_ppd;
}

std::string refused_lines(std::string_view first, std::string_view reason) {
  std::string lines(first);
  lines += '\n';
  lines += reason;
  return lines;
}

std::string refusal_line(const refusal& why) {
  std::string_view lines = why.message;
  if (lines.starts_with(store_failure) && lines.size() > store_failure.size()) {
    lines.remove_prefix(store_failure.size() + 1);
  }
  std::string line;
  for (const char c : lines) {
    if (c == '\n') {
      line += "; ";
    } else {
      line += c;
    }
  }
  return line;
}

load_result load_ppd(const std::string& ppd_path, load_mode mode, loaded_ppd* ppd) {
  // O_NONBLOCK: a FIFO in the queue's place must not hang the tool.
  ppd->fd = unique_fd(::open(ppd_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!ppd->fd) {
    const int error = errno;
    if (lacks_rights(error)) return {load_status::no_rights, error};
    // A dangling link, a directory on the way, a loop of links: no file.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return {load_status::missing};
    return {load_status::failed, error};
  }
  if (::fstat(ppd->fd.get(), &ppd->info) != 0) return {load_status::failed, errno};
  if (!S_ISREG(ppd->info.st_mode)) return {load_status::missing};
  // off_t has 64 bits, size_t only 32 on armhf: a file larger than the
  // address space is never taken for the part of it that fits.
  if (static_cast<std::uintmax_t>(ppd->info.st_size) > std::numeric_limits<std::size_t>::max()) {
    return {mode == load_mode::copy ? load_status::too_large : load_status::no_memory};
  }
  if (mode == load_mode::copy) {
    // To the size it had: a file that changes meanwhile is read as far as
    // it goes, never past.
    const auto size = static_cast<std::size_t>(ppd->info.st_size);
    if (size > longest_shown_ppd) return {load_status::too_large};
    ppd->copy.reset(new (std::nothrow) char[std::max<std::size_t>(size, 1)]);
    if (!ppd->copy) return {load_status::no_memory};
    const ssize_t got = read_up_to(ppd->fd.get(), {ppd->copy.get(), size});
    if (got < 0) return {load_status::failed, errno};
    ppd->copy_size = static_cast<std::size_t>(got);
    return {load_status::loaded};
  }
  report_truncation_of(ppd_path);  // before the first page is mapped
  switch (map_file(ppd->fd.get(), static_cast<std::size_t>(ppd->info.st_size), &ppd->bytes)) {
    case map_status::mapped:
      return {load_status::loaded};
    case map_status::no_memory:
      return {load_status::no_memory};
    case map_status::failed:
      break;
  }
  return {load_status::failed, errno};
}

// SPDX-License-Identifier: Apache-2.0
#include "report/journal.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "report/pass_journal.h"
#include "store/io.h"

namespace {

// Whether fd is the journal's stream, as systemd says in JOURNAL_STREAM.
bool to_journal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  // Without the variable no stream is the journal's, and lines go out without a level.
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  // The variable holds "device:inode". It is inherited, so it may be set although fd was
  // redirected elsewhere; only a match with fd's own numbers counts.
  return std::string(stream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

}  // namespace

void say(priority level, std::string_view text) {
  // Checked once, at the first call: a stream redirected later keeps the earlier answer.
  static const bool out_journal = to_journal(STDOUT_FILENO);
  static const bool err_journal = to_journal(STDERR_FILENO);
  // A lower number is more severe, so error (3) and warning (4) pass this test and notice (5) does
  // not.
  const bool to_err = level <= priority::warning;
  std::string line;
  if (to_err ? err_journal : out_journal) {
    line += '<';
    line += std::to_string(static_cast<int>(level));
    line += '>';
  }
  line += journal_text(text);
  line += '\n';
  // What cannot be written is lost, as a log line is.
  const iovec whole{line.data(), line.size()};
  write_all(to_err ? STDERR_FILENO : STDOUT_FILENO, {&whole, 1});
}

priority level_of(const report_line& line) {
  switch (line.weight) {
    case line_weight::done:
    case line_weight::routine:
      return priority::notice;
    case line_weight::note:
      return priority::warning;
    case line_weight::failure:
      break;
  }
  return priority::error;
}

// SPDX-License-Identifier: Apache-2.0
#include "report/pass_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "report/journal.h"
#include "report/pass_channel.h"

namespace {

// Far beyond any report: a pass that sends more is not believed.
constexpr std::size_t longest_report = std::size_t{16} << 20;

}  // namespace

bool start_pass_process(const pass_body& body, pass_reach reach,
                        const std::set<std::string>& unsure, running_pass* pass) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  unique_fd reader(ends[0]);
  unique_fd writer(ends[1]);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    reader.reset();
    ::_exit(body(writer.get()) ? 0 : 1);
  }
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  *pass = running_pass();
  pass->pid = child;
  pass->report = std::move(reader);
  pass->reach = reach;
  pass->unsure = unsure;
  return true;
}

// Reads what the pass sent; true once it has ended (its end of the pipe
// closed) or the pipe can be read no more, which the pass's end then says.
bool receive(running_pass* pass) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(pass->report.get(), buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EINTR;
    if (pass->received.size() + static_cast<std::size_t>(got) > longest_report) {
      pass->too_long = true;
    } else {
      pass->received.append(buffer, static_cast<std::size_t>(got));
    }
  }
}

// Says what the ended pass did; whether another pass may mend what it could
// not. *unsure gets the queues that a pass ended without its report was
// storing, and loses those that a pass reported on.
bool finish_pass(running_pass* pass, said_failures* said, std::set<std::string>* unsure) {
  int status = 0;
  while (::waitpid(pass->pid, &status, 0) < 0 && errno == EINTR) {
  }
  pass->report.reset();
  pass_result result;
  std::vector<std::string> storing;
  const bool reported = !pass->too_long && decode_pass_result(pass->received, &result, &storing);
  if (!reported) {
    for (const std::string& queue : storing) unsure->insert(lowercase_ascii(queue));
  }
  const std::string process = "A pass (process " + std::to_string(pass->pid) + ")";
  if (pass->stopped_after_s > 0) {
    say(priority::error, process + " took longer than " + std::to_string(pass->stopped_after_s) +
                             " seconds and was stopped; another follows");
    return true;
  }
  if (WIFSIGNALED(status)) {
    say(priority::error, process + " was killed by signal " + std::to_string(WTERMSIG(status)) +
                             " (" + ::strsignal(WTERMSIG(status)) + "); another follows");
    return true;
  }
  if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say(priority::error, process + " ended without its report (status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                             "); another follows");
    return true;
  }
  for (const report_line& line : lines_to_say(said, result.lines, pass->reach)) {
    say(level_of(line), line.text);
  }
  for (const std::string& queue : pass->unsure) unsure->erase(queue);
  return result.worth_retrying;
}

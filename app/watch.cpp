// SPDX-License-Identifier: Apache-2.0
#include "app/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply.h"
#include "app/pass_channel.h"
#include "app/pass_journal.h"
#include "app/rights.h"
#include "app/site.h"
#include "base/ascii.h"
#include "base/unique_fd.h"
#include "confine/confinement.h"
#include "lookup/queue_lookup.h"
#include "store/io.h"
#include "watch/directory_watch.h"
#include "watch/pass_schedule.h"

namespace {

// Far beyond any report: a pass that sends more is not believed.
constexpr std::size_t longest_report = std::size_t{16} << 20;

double now_s() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Syslog's levels, which the journal reads from a "<N>" before a line.
enum class priority { err = 3, warning = 4, notice = 5, info = 6 };

// Whether fd is the journal's stream, as systemd says in JOURNAL_STREAM.
bool to_journal(int fd) {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat info {};
  if (stream == nullptr || ::fstat(fd, &info) != 0) return false;
  return std::string(stream) == std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// Warnings and worse on standard error, the rest on standard output; each
// text one line, with its level where the journal reads it.
void say(priority level, std::string_view text) {
  static const bool out_journal = to_journal(STDOUT_FILENO);
  static const bool err_journal = to_journal(STDERR_FILENO);
  const bool to_err = level <= priority::warning;
  std::string line;
  if (to_err ? err_journal : out_journal) {
    line += '<';
    line += std::to_string(static_cast<int>(level));
    line += '>';
  }
  line += journal_text(text);
  line += '\n';
  const iovec whole{line.data(), line.size()};
  write_all(to_err ? STDERR_FILENO : STDOUT_FILENO, {&whole, 1});
}

priority level_of(const report_line& line) {
  switch (line.weight) {
    case line_weight::done:
      return priority::notice;
    case line_weight::note:
      return priority::warning;
    case line_weight::failure:
      break;
  }
  return priority::err;
}

// A pass, in the child: the state taken and the rights given up as for
// --apply, the report sent whole.
[[noreturn]] void run_pass(const site& where, const pass_scope& scope,
                           const std::set<std::string>& unsure, int channel) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  opened_kept_lengths kept = take_state_for(where, action::apply);
  const std::string unconfined = unconfined_warning(give_up_rights(where, action::apply, &kept));
  // Each queue said before its PPD is stored: a pass killed after the store
  // leaves the watch the queue that the next pass reports set.
  const auto storing = [channel](std::string_view queue) {
    const std::string record = encode_storing(queue);
    const iovec whole{const_cast<char*>(record.data()), record.size()};
    write_all(channel, {&whole, 1});
  };
  const apply_scope names{scope.whole,
                          {scope.names.begin(), scope.names.end()},
                          {unsure.begin(), unsure.end()},
                          storing};
  const apply_report report = apply_kept_lengths(where, &kept, names, start);
  std::vector<report_line> lines = report_lines(where.state, report);
  // Said once by the watch, for as long as it stands.
  if (!unconfined.empty()) lines.push_back({line_weight::note, "confinement", unconfined});
  const std::string sent = encode_pass_result({lines, worth_retrying(report)});
  const iovec whole{const_cast<char*>(sent.data()), sent.size()};
  ::_exit(write_all(channel, {&whole, 1}) ? 0 : 1);
}

struct running_pass {
  pid_t pid = -1;
  unique_fd report;
  std::string received;
  bool too_long = false;  // sent more than a report can be
  bool stopped = false;   // killed for taking too long
  bool whole = false;
  std::set<std::string> unsure;  // as given to it
};

bool start_pass_process(const site& where, const pass_scope& scope,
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
    run_pass(where, scope, unsure, writer.get());
  }
  ::fcntl(reader.get(), F_SETFL, O_NONBLOCK);
  *pass = running_pass();
  pass->pid = child;
  pass->report = std::move(reader);
  pass->whole = scope.whole;
  pass->unsure = unsure;
  return true;
}

// Reads what the pass sent; true once it has ended (its end of the pipe
// closed).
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
  if (pass->stopped) {
    say(priority::err, process + " took longer than " +
                           std::to_string(static_cast<int>(longest_pass_s)) +
                           " seconds and was stopped; another follows");
    return true;
  }
  if (WIFSIGNALED(status)) {
    say(priority::err, process + " was killed by signal " + std::to_string(WTERMSIG(status)) +
                           " (" + ::strsignal(WTERMSIG(status)) + "); another follows");
    return true;
  }
  if (!reported || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    say(priority::err, process + " ended without its report (status " +
                           std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                           "); another follows");
    return true;
  }
  for (const report_line& line : lines_to_say(said, result.lines, pass->whole)) {
    say(level_of(line), line.text);
  }
  for (const std::string& queue : pass->unsure) unsure->erase(queue);
  return result.worth_retrying;
}

// The queues whose PPDs changed: names ending in .ppd, as CUPS matches them.
std::set<std::string> queues_of(const std::set<std::string>& names) {
  std::set<std::string> queues;
  for (const std::string& name : names) {
    const std::string_view queue = queue_of_ppd_name(name);
    if (!queue.empty()) queues.insert(lowercase_ascii(queue));
  }
  return queues;
}

std::string kept_count(const state_directory& state) {
  kept_list list;
  std::string unused;
  if (!read_kept_lengths(state, &list, &unused)) return {};
  const std::size_t count = counted_entries(list).size();
  return ": " + std::to_string(count) + (count == 1 ? " length kept" : " lengths kept");
}

// What passes do without, for want of the system's offering it: said once.
std::string lacking() {
  const std::string lacking = not_offered(confinement_available(mounts_offered()));
  return lacking.empty() ? std::string() : "; passes run without " + lacking;
}

}  // namespace

int watch_action(const site& where) {
  const std::string& directory = where.ppd_directory;
  pass_schedule schedule;
  directory_watch watch;
  int error = 0;
  switch (start_watch(directory, &watch, &error)) {
    case watch_state::watching:
      say(priority::info, "Watching " + directory + kept_count(where.state) + lacking());
      break;
    case watch_state::gone:
      say(priority::info, directory + " is not there: nothing to watch until it is");
      return 0;
    case watch_state::failed:
      say(priority::warning, directory + " cannot be watched (" + std::strerror(error) +
                                 "): a pass now, and again until it can be" + lacking());
      watch_failed(&schedule, now_s());
      break;
  }
  said_failures said;
  running_pass pass;
  std::set<std::string> unsure;  // queues a stopped pass was storing
  bool stopping = false;         // the directory is gone: the watch ends after the running pass
  for (;;) {
    if (stopping && !schedule.running) return 0;
    const double now = now_s();
    const step next = next_step(schedule, now);
    double wait_s = next.wait_s;
    switch (next.kind) {
      case step_kind::start:
        if (!start_pass_process(where, start_pass(&schedule, now), unsure, &pass)) {
          say(priority::err, std::string("A pass could not be started: ") + std::strerror(errno) +
                                 "; another follows");
          end_pass(&schedule, true, now);
        }
        continue;
      case step_kind::stop:
        if (!pass.stopped) ::kill(pass.pid, SIGKILL);
        pass.stopped = true;
        wait_s = -1;  // for its end, which the kill makes near
        break;
      case step_kind::rewatch:
        if (start_watch(directory, &watch, &error) == watch_state::watching) {
          watch_started(&schedule);
          say(priority::info, "Watching " + directory + " again");
        } else {
          watch_failed(&schedule, now);
        }
        continue;
      case step_kind::wait:
        break;
    }
    pollfd fds[2] = {{watch.events_fd.get(), POLLIN, 0}, {pass.report.get(), POLLIN, 0}};
    const int timeout_ms = wait_s < 0 ? -1 : static_cast<int>(wait_s * 1000) + 1;
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
      say(priority::err, std::string("zor_set_custompage --watch: ") + std::strerror(errno));
      return 1;
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      directory_changes changes;
      if (!read_changes(&watch, &changes)) {
        say(priority::warning, directory + " cannot be watched (" + std::strerror(errno) +
                                   "): a pass now, and again until it can be");
        watch.events_fd.reset();
        watch_failed(&schedule, now_s());
      }
      owe_names(&schedule, queues_of(changes.names));
      if (changes.lost) owe_whole_pass(&schedule);
      if (changes.moved) {
        switch (follow_directory(&watch, &error)) {
          case follow_result::same:
            break;
          case follow_result::replaced:
            say(priority::info, directory + " was replaced: watching the new one");
            owe_whole_pass(&schedule);
            break;
          case follow_result::gone:
            // Its own removal and its parent's word of it may come apart,
            // while the last pass ends.
            if (!stopping) {
              say(priority::info, directory + " was removed: the watch stops until it is back");
            }
            stopping = true;
            break;
          case follow_result::failed:
            say(priority::warning, directory + " cannot be watched (" + std::strerror(error) +
                                       "): a pass now, and again until it can be");
            watch.events_fd.reset();
            watch_failed(&schedule, now_s());
            break;
        }
      }
    }
    if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && receive(&pass)) {
      const std::size_t unsure_before = unsure.size();
      end_pass(&schedule, finish_pass(&pass, &said, &unsure), now_s());
      if (unsure.size() > unsure_before) owe_names(&schedule, unsure);
    }
  }
}

// SPDX-License-Identifier: Apache-2.0
#include "app/watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/apply.h"
#include "app/pass.h"
#include "app/rights.h"
#include "app/site.h"
#include "base/ascii.h"
#include "base/exit_status.h"
#include "base/unique_fd.h"
#include "confine/confinement.h"
#include "lookup/queue_lookup.h"
#include "report/journal.h"
#include "report/pass_journal.h"
#include "report/pass_process.h"
#include "watch/directory_watch.h"
#include "watch/pass_schedule.h"

namespace {

double now_s() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// A pass, in the child: the state taken and the rights given up as for
// --apply, then the pass.
bool run_pass(const site& where, const pass_scope& scope, const std::set<std::string>& unsure,
              int channel) {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  scheduler_link scheduler = connect_scheduler(where.scheduler, start);
  opened_kept_lengths kept = take_state_for(where, action::apply);
  const std::string unconfined = unconfined_warning(give_up_rights(where, action::apply, kept));
  return send_pass(where, &kept, {scope, unsure, unconfined, &scheduler}, channel);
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
  const std::string lacking = not_offered(confinement_offered());
  return lacking.empty() ? std::string() : "; passes run without " + lacking;
}

struct watch_loop {
  const site* where = nullptr;
  pass_schedule schedule;
  directory_watch watch;
  file_watch untold;  // the record of the queues whose scheduler was not told
  said_failures said;
  running_pass pass;
  std::set<std::string> unsure;  // queues a stopped pass was storing
};

// Where the directory is now, its links resolved, when this watch's view of
// the file system lets it be written: the service's sandbox makes only the
// place it found at its start writable.
bool writable_here(const std::string& directory) {
  struct statvfs mount {};
  return ::statvfs(directory.c_str(), &mount) != 0 || (mount.f_flag & ST_RDONLY) == 0;
}

// The one setter of the directory's state, which says each change once.
void change_state(watch_loop* loop, directory_state state, std::string_view why = {}) {
  const std::string& directory = loop->where->ppd_directory;
  const directory_state was = loop->schedule.directory;
  set_directory_state(&loop->schedule, state, now_s());
  switch (state) {
    case directory_state::unwatched:
      say(priority::warning, directory + " cannot be watched (" + std::string(why) +
                                 "): a pass now, and again until it can be");
      loop->watch.events_fd.reset();
      break;
    case directory_state::watched:
      if (was == directory_state::unwatched) {
        say(priority::info, "Watching " + directory + " again");
      }
      if (was == directory_state::gone) say(priority::info, directory + " is back: watching it");
      break;
    case directory_state::gone:
      if (was != directory_state::gone) {
        say(priority::info, directory + " was removed: the watch waits until it is back");
      }
      break;
  }
}

// After the directory moved: what is at its path now. A new place that this
// watch's view does not let it write ends the watch, for its service to
// start it again there.
std::optional<int> follow(watch_loop* loop) {
  const std::string& directory = loop->where->ppd_directory;
  int error = 0;
  switch (follow_directory(&loop->watch, &error)) {
    case follow_result::same:
      if (loop->schedule.directory != directory_state::gone) break;
      [[fallthrough]];  // there at last, after the watch started without it
    case follow_result::replaced: {
      const std::string real = real_directory(directory);
      if (!writable_here(real)) {
        say(priority::notice,
            (real == directory ? directory + " is back"
                               : directory + " leads to " + real + " now") +
                ", where this watch may not write: it ends, for its service to start it again "
                "there");
        return watch_restart_status;
      }
      if (loop->schedule.directory == directory_state::gone) {
        change_state(loop, directory_state::watched);
      } else {
        say(priority::info, directory + " was replaced: watching the new one");
        owe_every_queue(&loop->schedule);
      }
      break;
    }
    case follow_result::gone:
      // Its own removal and its parent's word of it may come apart.
      change_state(loop, directory_state::gone);
      break;
    case follow_result::failed:
      change_state(loop, directory_state::unwatched, std::strerror(error));
      break;
  }
  return std::nullopt;
}

std::optional<int> take_changes(watch_loop* loop) {
  directory_changes changes;
  if (!read_changes(&loop->watch, &changes)) {
    change_state(loop, directory_state::unwatched, std::strerror(errno));
    return std::nullopt;
  }
  owe_names(&loop->schedule, queues_of(changes.names));
  if (changes.lost) owe_every_queue(&loop->schedule);
  return changes.moved ? follow(loop) : std::nullopt;
}

// A run that could not tell the scheduler records its queue: a pass tells
// it, and is made again until it could.
void watch_untold(watch_loop* loop) {
  if (loop->untold.events_fd) return;
  int unused = 0;
  start_file_watch(loop->where->state.path, untold_file_name, &loop->untold, &unused);
}

void take_report(watch_loop* loop) {
  const std::size_t unsure_before = loop->unsure.size();
  const bool retry = finish_pass(&loop->pass, &loop->said, &loop->unsure);
  end_pass(&loop->schedule, retry ? pass_ending::failed : pass_ending::done, now_s());
  if (loop->unsure.size() > unsure_before) owe_names(&loop->schedule, loop->unsure);
  watch_untold(loop);
}

// Does what the schedule asks now; how long to wait for events after,
// forever when negative; nullopt to ask the schedule again at once.
std::optional<double> take_step(watch_loop* loop) {
  const double now = now_s();
  const step next = next_step(loop->schedule, now);
  int error = 0;
  switch (next.kind) {
    case step_kind::start: {
      const pass_scope scope = start_pass(&loop->schedule, now);
      const site& where = *loop->where;
      const std::set<std::string>& unsure = loop->unsure;
      const pass_body body = [&where, &scope, &unsure](int channel) {
        return run_pass(where, scope, unsure, channel);
      };
      const pass_reach reach =
          scope.every_queue ? pass_reach::every_queue : pass_reach::named_queues;
      if (!start_pass_process(body, reach, loop->unsure, &loop->pass)) {
        say(priority::error, std::string("A pass could not be started: ") + std::strerror(errno) +
                                 "; another follows");
        end_pass(&loop->schedule, pass_ending::failed, now);
      }
      return std::nullopt;
    }
    case step_kind::stop:
      if (loop->pass.stopped_after_s == 0) ::kill(loop->pass.pid, SIGKILL);
      loop->pass.stopped_after_s = static_cast<int>(longest_pass_s);
      return -1;  // for its end, which the kill makes near
    case step_kind::rewatch:
      switch (start_watch(loop->where->ppd_directory, &loop->watch, &error)) {
        case watch_state::watching:
          change_state(loop, directory_state::watched);
          break;
        case watch_state::gone:
          change_state(loop, directory_state::gone);
          break;
        case watch_state::failed:
          set_directory_state(&loop->schedule, directory_state::unwatched, now);
          break;
      }
      return std::nullopt;
    case step_kind::wait:
      break;
  }
  return next.wait_s;
}

}  // namespace

int watch_action(const site& where) {
  watch_loop loop;
  loop.where = &where;
  const std::string& directory = where.ppd_directory;
  int error = 0;
  switch (start_watch(directory, &loop.watch, &error)) {
    case watch_state::watching:
      say(priority::info, "Watching " + directory + kept_count(where.state) + lacking());
      break;
    case watch_state::gone:
      say(priority::info, directory + " is not there: the watch waits until it is" + lacking());
      set_directory_state(&loop.schedule, directory_state::gone, now_s());
      break;
    case watch_state::failed:
      say(priority::warning, directory + " cannot be watched (" + std::strerror(error) +
                                 "): a pass now, and again until it can be" + lacking());
      set_directory_state(&loop.schedule, directory_state::unwatched, now_s());
      break;
  }
  watch_untold(&loop);
  for (;;) {
    const std::optional<double> wait_s = take_step(&loop);
    if (!wait_s) continue;
    pollfd fds[3] = {{loop.watch.events_fd.get(), POLLIN, 0},
                     {loop.pass.report.get(), POLLIN, 0},
                     {loop.untold.events_fd.get(), POLLIN, 0}};
    const int timeout_ms = *wait_s < 0 ? -1 : static_cast<int>(*wait_s * 1000) + 1;
    if (::poll(fds, 3, timeout_ms) < 0 && errno != EINTR) {
      say(priority::error, std::string("zor_set_custompage --watch: ") + std::strerror(errno));
      return failure_status;
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (const std::optional<int> status = take_changes(&loop)) return *status;
    }
    if ((fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && receive(&loop.pass)) {
      take_report(&loop);
    }
    if ((fds[2].revents & (POLLIN | POLLERR | POLLHUP)) != 0 && file_replaced(&loop.untold)) {
      owe_telling(&loop.schedule);
    }
  }
}

// SPDX-License-Identifier: Apache-2.0
#include "watch/pass_schedule.h"

#include <algorithm>

namespace {

double doubled(double delay_s) {
  return delay_s == 0 ? first_retry_s : std::min(delay_s * 2, longest_retry_s);
}

// The earliest of two deadlines, either of which may be none (negative).
double earliest(double a, double b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return std::min(a, b);
}

}  // namespace

step next_step(const pass_schedule& schedule, double now) {
  double until = -1;
  if (schedule.directory == directory_state::unwatched) {
    if (now >= schedule.rewatch_at) return {step_kind::rewatch, 0};
    until = schedule.rewatch_at;
  }
  if (schedule.running) {
    const double limit = schedule.running_since + longest_pass_s;
    if (now >= limit) return {step_kind::stop, 0};
    until = earliest(until, limit);
  } else if (schedule.directory == directory_state::gone) {
    // Nothing to set until it is back, which an event says.
  } else if (schedule.every_queue_owed || !schedule.names_owed.empty() || schedule.telling_owed ||
             (schedule.retry_owed && now >= schedule.retry_at)) {
    return {step_kind::start, 0};
  } else if (schedule.retry_owed) {
    until = earliest(until, schedule.retry_at);
  }
  return {step_kind::wait, until < 0 ? -1 : std::max(0.0, until - now)};
}

void owe_names(pass_schedule* schedule, const std::set<std::string>& names) {
  schedule->names_owed.insert(names.begin(), names.end());
}

void owe_every_queue(pass_schedule* schedule) { schedule->every_queue_owed = true; }

void owe_telling(pass_schedule* schedule) { schedule->telling_owed = true; }

pass_scope start_pass(pass_schedule* schedule, double now) {
  pass_scope scope;
  scope.every_queue =
      schedule->every_queue_owed || (schedule->retry_owed && now >= schedule->retry_at);
  if (scope.every_queue) {
    schedule->every_queue_owed = false;
    schedule->retry_owed = false;
  } else {
    scope.names = schedule->names_owed;
  }
  // A pass over every queue covers the names too; every pass tells the scheduler.
  schedule->names_owed.clear();
  schedule->telling_owed = false;
  schedule->running = true;
  schedule->running_since = now;
  return scope;
}

void end_pass(pass_schedule* schedule, pass_ending ending, double now) {
  schedule->running = false;
  if (ending == pass_ending::failed) {
    schedule->retry_delay_s = doubled(schedule->retry_delay_s);
    schedule->retry_owed = true;
    schedule->retry_at = now + schedule->retry_delay_s;
  } else if (!schedule->retry_owed) {
    // A pass that did all it could ends the growing delay, unless the retry
    // of an earlier failure is still owed (a named pass leaves it owed).
    schedule->retry_delay_s = 0;
  }
}

void set_directory_state(pass_schedule* schedule, directory_state state, double now) {
  switch (state) {
    case directory_state::unwatched:
      schedule->rewatch_delay_s = doubled(schedule->rewatch_delay_s);
      schedule->rewatch_at = now + schedule->rewatch_delay_s;
      schedule->every_queue_owed = true;
      break;
    case directory_state::watched:
      schedule->rewatch_delay_s = 0;
      if (schedule->directory != directory_state::watched) schedule->every_queue_owed = true;
      break;
    case directory_state::gone:
      break;
  }
  schedule->directory = state;
}

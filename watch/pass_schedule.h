// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <set>
#include <string>

// When the watch runs a pass, over what, and for how long: an account of
// events and times, kept apart from the system calls so that every rule can
// be tried without waiting.
//
// A pass runs at once for the names that changed, and over every name at
// the start, after lost events, and after the directory was replaced or
// came back. A pass that failed in a way another may mend is followed by a
// pass over every queue after a delay that doubles from first_retry_s up to
// longest_retry_s; a pass that takes longer than longest_pass_s is stopped,
// and counts as failed. Where inotify refuses the directory, the watch is
// tried again on the same delays, with a pass over every queue each time,
// since changes may have passed unseen. While the directory is gone, no
// pass starts. A run that could not tell the scheduler owes a pass that
// tells it.

inline constexpr double first_retry_s = 1;
inline constexpr double longest_retry_s = 300;
inline constexpr double longest_pass_s = 300;

// The queues a pass sets: every kept one, or those named, matched
// as CUPS matches queue names.
struct pass_scope {
  bool every_queue = false;
  std::set<std::string> names;
};

// What the watch is doing with the PPD directory.
enum class directory_state {
  watched,
  unwatched,  // inotify refused: a pass over every queue on each retry, and another try
  gone,       // not there: the way to it is watched until it is back
};

struct pass_schedule {
  bool every_queue_owed = true;  // at the start
  std::set<std::string> names_owed;
  bool telling_owed = false;  // a pass, of no queue if none is owed, tells the scheduler
  bool retry_owed = false;    // a pass over every queue, not before retry_at
  double retry_at = 0;
  double retry_delay_s = 0;  // the last delay; 0 after a pass that did all it could
  bool running = false;
  double running_since = 0;
  directory_state directory = directory_state::watched;  // set by set_directory_state alone
  double rewatch_at = 0;
  double rewatch_delay_s = 0;
};

enum class step_kind {
  wait,     // for events, at most wait_s (forever when negative)
  start,    // a pass
  stop,     // the running pass, which took too long
  rewatch,  // try to watch the directory again
};

struct step {
  step_kind kind = step_kind::wait;
  double wait_s = -1;
};

step next_step(const pass_schedule& schedule, double now);

// What the events since the last look ask for.
void owe_names(pass_schedule* schedule, const std::set<std::string>& names);
void owe_every_queue(pass_schedule* schedule);
void owe_telling(pass_schedule* schedule);

// A pass starts now: what it covers, which is owed no more.
pass_scope start_pass(pass_schedule* schedule, double now);

enum class pass_ending {
  done,    // all it could
  failed,  // in a way another pass may mend
};

// The running pass ended.
void end_pass(pass_schedule* schedule, pass_ending ending, double now);

// The directory is watched, could not be watched (again), or is gone: what
// each owes. Unwatched, it is tried again on the retry delays; watched
// again, or back, it owes a pass over every queue.
void set_directory_state(pass_schedule* schedule, directory_state state, double now);

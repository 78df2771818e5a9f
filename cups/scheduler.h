// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <string>
#include <string_view>

// Telling a running CUPS scheduler that a queue's PPD changed. The
// scheduler lists the sizes it shows clients (media-supported) from a cache
// of the PPD, which it renews only when it loads the queue, and only if the
// PPD's mtime is a later second than the cache's. The filters read the PPD
// itself, so jobs use the new size whether or not this succeeds.

// The scheduler's local socket: the path CUPS_SERVER names, when it names
// one, else the system's. Never a server on another machine.
std::string scheduler_socket(const char* cups_server);

// Whether something listens there as a socket; nothing is loaded to ask.
bool scheduler_present(const std::string& socket_path);

// A modification time for the new PPD that is later, in whole seconds, than
// any cache the scheduler can have written up to now: the next second.
timespec time_after_scheduler_cache();

enum class reload_status {
  no_scheduler,  // nothing answers at the socket
  no_queue,      // the scheduler has no queue of that name: nothing asked
  reloaded,
  failed,     // it refused; reason says why
  no_answer,  // it did not answer in time; reason says so
};

struct reload_result {
  reload_status status = reload_status::no_scheduler;
  std::string reason;
};

// How long a run waits for the scheduler, from the run's start: a stopped
// scheduler must not hold up a script for long. It is given at least
// scheduler_least_wait_s from the moment it is asked, whatever came before.
inline constexpr double scheduler_wait_s = 2.5;
inline constexpr double scheduler_least_wait_s = 0.5;

// When the wait for a run that started at run_start (CLOCK_MONOTONIC) ends,
// in seconds of that clock.
double scheduler_deadline(const timespec& run_start);

// Asks the scheduler at socket_path whether it has the queue and, if so, to
// load it again (an empty CUPS-Add-Modify-Printer, which changes nothing of
// the queue's state). Loads libcups only now. Gives up at deadline
// (seconds of CLOCK_MONOTONIC).
reload_result reload_queue(const std::string& socket_path, std::string_view queue, double deadline);

// The one line that says why clients still see the old size list.
std::string reload_warning(std::string_view queue, std::string_view reason);

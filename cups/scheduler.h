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

// A modification time for the new PPD that is later, in whole seconds, than
// any cache the scheduler can have written up to now: the next second.
timespec time_after_scheduler_cache();

// How long a run waits for the scheduler, from the run's start: a stopped
// scheduler must not hold up a script for long. It is given at least
// scheduler_least_wait_s from the moment it is asked, whatever came before.
inline constexpr double scheduler_wait_s = 2.5;
inline constexpr double scheduler_least_wait_s = 0.5;

// The scheduler's socket by CUPS's own rule for its environment: the path
// CUPS_SERVER names, when it names one (it may be null), else the
// system's local socket; never a server on another machine.
std::string scheduler_socket(const char* cups_server);

// The scheduler as a run finds it, at its socket. Once it has not
// answered, a run asks it no more.
struct scheduler_link {
  std::string socket;
  bool present = false;  // something listens there as a socket
  timespec run_start{};  // CLOCK_MONOTONIC
  std::string silence;   // why it is not asked again, once it did not answer
};

// Nothing is loaded to look.
scheduler_link find_scheduler(std::string_view socket, const timespec& run_start);

// What telling came to: told, or nothing to tell (no scheduler, or none
// with the queue); else why clients still see the old size list.
struct telling {
  bool told = true;
  std::string error;  // "the scheduler did not answer within 2.5 seconds", or its refusal
};

// Has the scheduler load the queue again (an empty CUPS-Add-Modify-Printer,
// which changes nothing of the queue's state), if it has the queue: asked
// first, since modifying an unknown queue would create it. Each request has
// a connection of its own to the local socket (cups/ipp_message.h). Every
// wait, the connection's among them, ends by the deadline: a scheduler that
// hangs, whose queue of connections is full, too.
telling tell_scheduler(scheduler_link* scheduler, std::string_view queue);

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <string>
#include <string_view>

#include "base/unique_fd.h"

// Telling a running CUPS scheduler that a queue's PPD changed. The
// scheduler lists the sizes it shows clients (media-supported) from a cache
// of the PPD, which it renews only when it loads the queue, and only if the
// PPD's mtime is a later second than the cache's. The filters read the PPD
// itself, so jobs use the new size whether or not this succeeds.

// How long a run waits for the scheduler, from the run's start: a stopped
// scheduler must not hold up a script for long. It is given at least
// scheduler_least_wait_s from the moment it is asked, whatever came before.
inline constexpr double scheduler_wait_s = 2.5;
inline constexpr double scheduler_least_wait_s = 0.5;

// Who named the socket.
enum class socket_origin {
  system,       // the system's own, where nothing listening means no scheduler runs
  cups_server,  // CUPS_SERVER: nothing listening there is said
};

// Where the scheduler listens, and where its root certificate is, by CUPS's
// rule for its clients' environment (client.conf is not read): the socket
// CUPS_SERVER names when it names a path, else /run/cups/cups.sock, never
// a server on another machine; the certificate in CUPS_STATEDIR's certs/,
// else /run/cups/certs/0.
struct scheduler_place {
  std::string socket;
  socket_origin origin = socket_origin::system;
  std::string root_certificate;
};

// cups_server and cups_statedir are the variables' values (null when unset).
scheduler_place scheduler_place_of(const char* cups_server, const char* cups_statedir);

enum class link_state {
  connected,
  no_scheduler,  // nothing listens at the socket
  not_asked,     // it could not be reached: silence says why
};

// The scheduler as a run finds it: one connection, opened before the run
// gives up its rights (it may make no other), kept for every request. Once
// the scheduler has not answered, or closed the connection, a run asks it
// no more.
struct scheduler_link {
  scheduler_place place;
  link_state state = link_state::no_scheduler;
  unique_fd connection;
  std::string certificate;  // root's, read as the link was made; else empty
  std::string user;         // the name the scheduler checks the socket's peer against
  timespec run_start{};     // CLOCK_MONOTONIC
  std::string silence;      // why it is asked nothing more
};

// A modification time for a new PPD of the queue that is later, in whole
// seconds, than any cache the scheduler has written of it: the next
// second once it has answered a request. It answers its clients in turn,
// so the load it was in the middle of (of the PPD that lpadmin, or CUPS's
// dpkg trigger, had it write) has then written its cache. One that does not
// answer by the run's deadline is asked nothing more. A PPD stored without
// a scheduler to ask gets the next second too, so that one told later
// takes it.
timespec time_after_scheduler_cache(scheduler_link* scheduler, std::string_view queue);

// Connects to the scheduler, waiting for it up to the run's deadline when
// its queue of connections is full (a scheduler that hangs), and reads
// what the requests prove themselves with.
scheduler_link connect_scheduler(const scheduler_place& place, const timespec& run_start);

// The line that says nothing listens at a socket that CUPS_SERVER names,
// once a run had a queue to tell; else empty.
std::string unheard_line(const scheduler_link& scheduler);

// What telling came to: told, or nothing to tell (no scheduler, or none
// with the queue); else why clients still see the old size list.
struct telling {
  bool told = true;
  std::string error;  // "the scheduler did not answer within 2.5 seconds", or its refusal
};

// Has the scheduler load the queue again (an empty CUPS-Add-Modify-Printer,
// which changes nothing of the queue's state), if it has the queue: asked
// first, since modifying an unknown queue would create it. Every wait ends
// by the deadline: a scheduler that hangs, too.
telling tell_scheduler(scheduler_link* scheduler, std::string_view queue);

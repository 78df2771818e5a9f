// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <functional>
#include <set>
#include <string>

#include "base/unique_fd.h"
#include "report/pass_journal.h"

// A pass of the watch as a process of its own: started with a pipe for
// its report (report/pass_channel.h), read as it comes, and, once it has
// ended, said (report/journal.h) or said to have ended without it.

// What the pass does in its process, with the pipe's writing end; whether
// it sent its report.
using pass_body = std::function<bool(int channel)>;

struct running_pass {
  pid_t pid = -1;
  unique_fd report;  // the pipe's reading end, nonblocking
  std::string received;
  bool too_long = false;    // sent more than a report can be
  int stopped_after_s = 0;  // killed for taking longer than that; 0 when not
  pass_reach reach = pass_reach::named_queues;
  std::set<std::string> unsure;  // queues given to it that a stopped pass was storing
};

// Forks the pass; false, with errno, when it could not be started.
bool start_pass_process(const pass_body& body, pass_reach reach,
                        const std::set<std::string>& unsure, running_pass* pass);

// Reads what the pass sent; true once it has ended (its end of the pipe
// closed) or the pipe can be read no more, which the pass's end then says.
bool receive(running_pass* pass);

// Says what the ended pass did; whether another pass may mend what it could
// not. *unsure gets the queues that a pass ended without its report was
// storing, and loses those that a pass reported on.
bool finish_pass(running_pass* pass, said_failures* said, std::set<std::string>* unsure);

// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <time.h>

#include <set>
#include <string>

#include "app/site.h"
#include "kept/kept_file.h"
#include "watch/pass_schedule.h"

// One pass of the watch, in a process of its own, once it has taken the
// state and given up its rights as --apply does.
struct pass_order {
  pass_scope scope;
  std::set<std::string> unsure;  // queues a stopped pass was storing
  std::string unconfined;        // what the pass could not give up, said once
  scheduler_link* scheduler = nullptr;
};

// Sets the kept queues of the scope, says each one on channel before its
// PPD is stored, then sends its report; false when the channel would
// not take it.
bool send_pass(const site& where, opened_kept_lengths* kept, const pass_order& order, int channel);

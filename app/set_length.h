// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/queue_file.h"
#include "ppd/custom_paper.h"

// Setting a queue's length: every check, then the PPD written back unless
// it holds the length already; what a two-operand run and --apply share.
struct set_result {
  bool set = false;           // the PPD holds the length now
  bool stored = false;        // it was written to get there
  bool store_failed = false;  // not set, for the system's reason, not the PPD's
  queue_ppd file;             // the PPD as found
  int32_t length_mm = 0;
  refusal why;        // when not set
  std::string notes;  // what the store left beside the PPD, said whatever the outcome
};

struct set_options {
  // The new PPD dated past the scheduler's cache, so that a reload takes it.
  bool date_for_scheduler = false;
  // A run that finds the PPD set writes nothing, but clears what killed
  // runs left beside it; --apply does that once for its whole pass.
  bool settle_found = true;
};

set_result set_queue_length(std::string_view queue, std::string_view length, set_options options);

// The run up to what it would write: every check, and the edits.
bool load_and_plan(std::string_view queue, std::string_view length, queue_ppd* file,
                   loaded_ppd* ppd, custom_paper_plan* plan, refusal* why);

// Finds and loads the queue's PPD, with the run's messages.
bool find_and_load(std::string_view queue, load_mode mode, queue_ppd* file, loaded_ppd* ppd,
                   refusal* why);

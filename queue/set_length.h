// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cups/scheduler.h"
#include "ppd/custom_paper.h"
#include "queue/queue_file.h"
#include "store/lock_file.h"

// Setting a queue's length: every check, then the PPD written back unless
// it holds the length already; what a two-operand run and --apply share.

enum class set_outcome {
  stored,   // written to hold the length
  already,  // held it already: nothing written
  refused,  // not set: why says why
};

struct set_result {
  set_outcome outcome = set_outcome::refused;
  queue_ppd file;  // the PPD as found
  int32_t length_mm = 0;
  refusal why;                     // when refused
  std::vector<std::string> notes;  // what the store left beside the PPD, said whatever the outcome
};

// What is done once the checks have passed, before the new PPD takes the
// name (not when it holds the length already): a run keeps the length, a
// pass tells the watch. It runs once the new file is written, while its
// bytes are on their way to the disk (queue/write_back.h). A message
// (refusal::message) refuses the run (refusal_cause::failed), which then
// stores nothing.
using before_store_step =
    std::function<bool(const queue_ppd& file, int32_t length_mm, std::string* message)>;

// What a run that finds the PPD set does with what killed runs left beside
// it: it writes nothing else, but clears them; --apply does that once for
// its whole pass.
enum class leftovers_settling { settled, left };

struct set_options {
  leftovers_settling leftovers_when_set = leftovers_settling::settled;
  before_store_step before_store;  // none for --apply
  // Asked before the new PPD is dated (cups/scheduler.h says why); none
  // when null.
  scheduler_link* scheduler = nullptr;
};

set_result set_queue_length(const held_lock& lock, std::string_view ppd_directory,
                            std::string_view queue, std::string_view length,
                            const set_options& options);

// The run up to what it would write: every check, and the edits.
bool load_and_plan(std::string_view ppd_directory, std::string_view queue, std::string_view length,
                   queue_ppd* file, loaded_ppd* ppd, custom_paper_plan* plan, refusal* why);

// Finds and loads the queue's PPD, with the run's messages.
bool find_and_load(std::string_view ppd_directory, std::string_view queue, load_mode mode,
                   queue_ppd* file, loaded_ppd* ppd, refusal* why);
